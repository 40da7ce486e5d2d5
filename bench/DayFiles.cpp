// The six terminal databases of a generated day. Lines are formatted by the
// terminal's own record formatter and written a megabyte at a time, so that a
// day of millions of records costs little more than its formatting.
#include "DayGen.h"
#include "records/Records.h"

namespace daygen {

namespace {

void Flush(DayFiles& files, std::size_t i) {
  std::string& block = files.pending[i];
  if (block.empty()) return;
  if (std::fwrite(block.data(), 1, block.size(), files.files[i].get()) != block.size()) {
    files.failed = true;
  }
  block.clear();
}

}  // namespace

bool OpenDayFiles(DayFiles& files, const std::string& dir) {
  files.failed = false;
  for (std::size_t i = 0; i < files.files.size(); ++i) {
    std::string path = dir + "/" + records::DB_FILE_NAMES[i];
    files.files[i].reset(std::fopen(path.c_str(), "w"));
    if (!files.files[i]) return false;
    files.pending[i].clear();
    files.pending[i].reserve(DAY_FILE_BLOCK + 128);
  }
  return true;
}

void AddRecord(DayFiles& files, const records::TerminalData& record) {
  auto i = static_cast<std::size_t>(record.TerminalID / 1111 - 1);
  files.pending[i] += records::FormatRecord(record);
  if (files.pending[i].size() >= DAY_FILE_BLOCK) Flush(files, i);
}

bool CloseDayFiles(DayFiles& files) {
  for (std::size_t i = 0; i < files.files.size(); ++i) {
    if (!files.files[i]) continue;
    Flush(files, i);
    if (std::fclose(files.files[i].release()) != 0) files.failed = true;
  }
  return !files.failed;
}

}  // namespace daygen
