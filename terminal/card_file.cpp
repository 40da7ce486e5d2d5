// The card file "usercard.txt": its exact bytes, a scanf-like reader that
// refuses an incomplete card, the atomic rewrite and the lock that makes a
// tag exclusive across every program in the working directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

#include "terminal/TerminalHDR.h"
#include "terminal/console.h"

namespace terminal {

namespace {

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the card's fields the way "%d", "%ld" and " %c" would, but a number
// out of its type's range is a failure instead of undefined behaviour.
struct FieldReader {
  std::string_view text;
  std::size_t pos = 0;

  void SkipSpace() {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
  }

  bool Char(char& out) {
    SkipSpace();
    if (pos >= text.size()) return false;
    out = text[pos++];
    return true;
  }

  bool Number(int64_t low, int64_t high, int64_t& out) {
    SkipSpace();
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::size_t first = pos;
    // Magnitude up to 2^63 fits unsigned; anything larger is out of range anyway.
    uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      auto digit = static_cast<uint64_t>(text[pos] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10)
        tooLarge = true;
      else
        magnitude = magnitude * 10 + digit;
    }
    if (pos == first || tooLarge) return false;
    const uint64_t limit =
        negative ? static_cast<uint64_t>(-(low + 1)) + 1 : static_cast<uint64_t>(high);
    if (magnitude > limit) return false;
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  bool Int32(int32_t& out) {
    int64_t v = 0;
    if (!Number(INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::string_view TEMP_CARD_PREFIX = ".usercard.txt.";

// A temporary file that is removed unless it has been renamed into place.
struct TempCard {
  char name[32] = ".usercard.txt.XXXXXX";
  int fd = mkstemp(name);
  bool created = fd >= 0;
  bool kept = false;
  TempCard() = default;
  ~TempCard() {
    if (fd >= 0) close(fd);
    if (created && !kept) unlink(name);
  }
  TempCard(const TempCard&) = delete;
  TempCard& operator=(const TempCard&) = delete;
};

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Every rewrite runs under the card lock, so a temporary card still here was
// left by a rewrite that was killed; without this each such kill leaves one
// more file behind for good.
void RemoveStaleTempCards() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() == TEMP_CARD_PREFIX.size() + 6 && name.starts_with(TEMP_CARD_PREFIX)) {
      unlink(entry->d_name);
    }
  }
  closedir(dir);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<CardData> ParseCard(std::string_view text) {
  FieldReader in{text};
  CardData card{};
  int64_t tagTime = 0;
  bool ok = in.Int32(card.userID) && in.Char(card.TagTerminal) && in.Char(card.InOutFlag) &&
            in.Int32(card.TagMoney.basicFee) && in.Int32(card.TagMoney.addFee) &&
            in.Int32(card.TagMoney.nonAdFee) && in.Int32(card.TerminalID) &&
            in.Char(card.TransferFlag) && in.Int32(card.balance) && in.Int32(card.accreMoney) &&
            in.Char(card.accureTerm) && in.Number(INT64_MIN, INT64_MAX, tagTime);
  if (!ok) return std::nullopt;
  card.TagTime = tagTime;
  card.TagMoney.ch = card.InOutFlag;
  return card;
}

std::string FormatCard(const CardData& card) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, CARD_FILE_FORMAT, card.userID, card.TagTerminal,
                        card.InOutFlag, card.TagMoney.basicFee, card.TagMoney.addFee,
                        card.TagMoney.nonAdFee, card.TerminalID, card.TransferFlag, card.balance,
                        card.accreMoney, card.accureTerm, static_cast<long>(Low32(card.TagTime)));
  return std::string(buf, static_cast<std::size_t>(n));
}

CardLock& CardLock::operator=(CardLock&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

CardLock::~CardLock() {
  if (fd >= 0) close(fd);
}

// flock on the working directory itself: every program that shares the card
// shares this directory, and no lock file has to appear next to the data.
CardLock LockCard() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return CardLock{};
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return CardLock{};
    }
  }
  return CardLock{fd};
}

std::optional<CardData> LoadCard() {
  File f(std::fopen(CARD_FILE_NAME, "r"));
  if (!f) return std::nullopt;
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  if (std::ferror(f.get())) return std::nullopt;
  return ParseCard(text);
}

bool StoreCard(const CardData& card) {
  struct stat old {};
  bool exists = stat(CARD_FILE_NAME, &old) == 0;
  if (exists && access(CARD_FILE_NAME, W_OK) != 0) {
    errno = EACCES;
    return false;
  }
  mode_t mode = exists ? (old.st_mode & 07777) : NewFileMode();

  RemoveStaleTempCards();
  TempCard tmp;
  if (!tmp.created) return false;
  if (fchmod(tmp.fd, mode) != 0 || !WriteAll(tmp.fd, FormatCard(card)) || fsync(tmp.fd) != 0) {
    return false;
  }
  int fd = tmp.fd;
  tmp.fd = -1;
  if (close(fd) != 0) return false;
  if (rename(tmp.name, CARD_FILE_NAME) != 0) return false;
  tmp.kept = true;

  // The rename is durable only once the directory is; a failure here cannot
  // undo a card that is already in place, so it is not reported.
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

namespace {
// The card as the running tag read it, held under the tag's lock.
std::optional<CardData> cardAtTagStart;
}  // namespace

CardData ReadCardFile() {
  std::optional<CardData> card = Ports().loadCard();
  if (!card) FatalLine("File Read Error.");
  cardAtTagStart = card;
  return *card;
}

void WriteCardFile(CardData card) {
  errno = 0;
  if (!Ports().storeCard(card)) FatalWrite(CARD_FILE_NAME, errno);
}

bool UndoCardWrite() {
  return cardAtTagStart.has_value() && Ports().storeCard(*cardAtTagStart);
}

}  // namespace terminal
