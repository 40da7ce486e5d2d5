// The card lock, the card file and the terminal database, over the effect seam.
#include "records/Files.h"

#include <cerrno>
#include <string>
#include <string_view>

namespace records {

using effects::Effects;
using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

constexpr std::string_view TEMP_CARD_PREFIX = ".usercard.txt.";
constexpr const char* TEMP_CARD_TEMPLATE = ".usercard.txt.XXXXXX";
static_assert(std::string_view(TEMP_CARD_TEMPLATE).size() == TEMP_CARD_PREFIX.size() + 6);

// Every rewrite runs under the card lock, so a temporary card still here was
// left by a rewrite that was killed; without this each such kill leaves one
// more file behind for good.
void RemoveStaleTempCards(Effects& fx) {
  std::vector<std::string> names;
  if (fx.List(names) != 0) return;
  for (const std::string& name : names) {
    if (name.size() == TEMP_CARD_PREFIX.size() + 6 && name.starts_with(TEMP_CARD_PREFIX)) {
      [[maybe_unused]] int rc = fx.Unlink(name.c_str());
    }
  }
}

// A temporary card that is removed unless it has been renamed into place.
struct TempCard {
  Effects& fx;
  char name[32] = {};
  FileOf file;
  bool kept = false;
  explicit TempCard(Effects& e) : fx(e) {}
  ~TempCard() {
    [[maybe_unused]] int rc = file.Close();
    if (!kept && name[0] != '\0') rc = fx.Unlink(name);
  }
  TempCard(const TempCard&) = delete;
  TempCard& operator=(const TempCard&) = delete;
};

Status CardWriteFailed(int rc) {
  return Fail(What::Write, CARD_FILE_NAME, -rc);
}

}  // namespace

// flock on the working directory itself: every program that shares the card
// shares this directory, and no lock file has to appear next to the data.
Status LockCard(Effects& fx, CardLock& lock) {
  int fd = fx.Open(".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Fail(What::Lock, ".", -fd);
  FileOf dir(fx, fd);
  // The directory's lock is the card's.
  fx.NameLock(fd, CARD_FILE_NAME);
  if (int rc = fx.Lock(fd, effects::LockMode::Exclusive); rc != 0)
    return Fail(What::Lock, ".", -rc);
  lock = std::move(dir);
  return Ok();
}

Status LockTerminalID(Effects& fx, int32_t whatTerm, FileOf& lock) {
  constexpr off_t TERMINAL_ID_BYTE = off_t{1} << 40;
  const char* name = DBFileName(whatTerm);
  if (name == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  int fd = fx.Open(name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf db(fx, fd);
  int rc = fx.TryLockByte(fd, TERMINAL_ID_BYTE);
  if (rc == -EAGAIN) return Fail(What::Lock, name, EBUSY);
  lock = std::move(db);
  return Ok();
}

Status LoadCardText(Effects& fx, std::string& text) {
  int fd = fx.Open(CARD_FILE_NAME, O_RDONLY, 0);
  if (fd < 0) return Fail(What::Read, CARD_FILE_NAME, -fd);
  FileOf file(fx, fd);
  text.clear();
  char buf[MAX_CARD_BYTES + 1];
  for (;;) {
    ssize_t n = fx.Read(fd, buf, sizeof buf);
    if (n < 0) return Fail(What::Read, CARD_FILE_NAME, static_cast<int>(-n));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > MAX_CARD_BYTES)
      return effects::Malformed(CARD_FILE_NAME, nullptr, effects::Flaw::TooLarge);
  }
  return Ok();
}

Status LoadCard(Effects& fx, CardData& card) {
  std::string text;
  return LoadCard(fx, card, text);
}

Status LoadCard(Effects& fx, CardData& card, std::string& text) {
  if (Status s = LoadCardText(fx, text); !s.ok()) return s;
  return ParseCard(text, card);
}

Status StoreCard(Effects& fx, const CardData& card) {
  return StoreCardText(fx, FormatCard(card));
}

Status StoreCardText(Effects& fx, const std::string& bytes) {
  FileInfo old;
  bool exists = fx.StatName(CARD_FILE_NAME, old) == 0;
  if (exists && !old.writable) return Fail(What::Write, CARD_FILE_NAME, EACCES);
  mode_t mode = exists ? old.mode : effects::NEW_FILE_MODE;

  RemoveStaleTempCards(fx);
  TempCard tmp(fx);
  std::string_view(TEMP_CARD_TEMPLATE).copy(tmp.name, sizeof tmp.name - 1);
  int fd = fx.CreateTemp(tmp.name, mode);
  if (fd < 0) {
    tmp.name[0] = '\0';
    return CardWriteFailed(fd);
  }
  tmp.file = FileOf(fx, fd);
  if (int rc = fx.Write(fd, bytes.data(), bytes.size()); rc != 0) return CardWriteFailed(rc);
  if (int rc = fx.Sync(fd); rc != 0) return CardWriteFailed(rc);
  if (int rc = tmp.file.Close(); rc != 0) return CardWriteFailed(rc);
  if (int rc = fx.Rename(tmp.name, CARD_FILE_NAME); rc != 0) return CardWriteFailed(rc);
  tmp.kept = true;

  // The rename is durable only once the directory is; a failure here cannot
  // undo a card that is already in place, so it is not reported.
  [[maybe_unused]] int rc = fx.SyncDir();
  return Ok();
}

}  // namespace records
