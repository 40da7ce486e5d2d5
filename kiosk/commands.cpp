// The three kiosk commands. Each takes the terminal's card lock before it
// looks at the card and keeps it until its write is done, so a tag made at
// the same moment comes wholly before or wholly after it.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include "kiosk.h"

namespace kiosk {

namespace {

using terminal::CARD_FILE_NAME;

// Anything in the card's place counts, even a file we cannot read or parse:
// replacing it could throw money away.
bool CardFilePresent() {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(CARD_FILE_NAME, ec);
  return ec ? status.type() != std::filesystem::file_type::not_found
            : std::filesystem::exists(status);
}

int Fail(std::FILE* err, const std::string& what) {
  std::fprintf(err, "cardkiosk: %s\n", what.c_str());
  return 1;
}

int LockFailure(std::FILE* err) {
  return Fail(err, "cannot lock the card in this directory");
}

// StoreCard leaves errno at the cause; the old card stays in place on failure.
int StoreFailure(std::FILE* err, int error) {
  std::string why = error != 0 ? std::string(": ") + std::strerror(error) : "";
  return Fail(err, std::string("cannot write ") + CARD_FILE_NAME + why + "; the card is unchanged");
}

bool Store(const terminal::CardData& card, int& error) {
  errno = 0;
  bool stored = terminal::StoreCard(card);
  error = errno;
  return stored;
}

// The card as it stands, or the failure that `topup` and `show` report.
std::optional<terminal::CardData> LoadOrFail(std::FILE* err) {
  auto card = terminal::LoadCard();
  if (card) return card;
  if (!CardFilePresent()) {
    Fail(err, std::string("no card in ") + CARD_FILE_NAME + "; issue one with 'cardkiosk issue'");
  } else {
    Fail(err, std::string(CARD_FILE_NAME) + " does not hold a readable card");
  }
  return std::nullopt;
}

}  // namespace

int Issue(int32_t userID, int32_t balance, bool force, std::FILE* out, std::FILE* err) {
  terminal::CardLock lock = terminal::LockCard();
  if (lock.fd < 0) return LockFailure(err);
  if (!force && CardFilePresent()) {
    return Fail(err,
                std::string(CARD_FILE_NAME) + " already holds a card; give --force to replace it");
  }
  int error = 0;
  if (!Store(NewCard(userID, balance, std::time(nullptr)), error)) return StoreFailure(err, error);
  std::fprintf(out, "Issued a card for user %d with %d won.\n", userID, balance);
  return 0;
}

int TopUp(int32_t amount, std::FILE* out, std::FILE* err) {
  terminal::CardLock lock = terminal::LockCard();
  if (lock.fd < 0) return LockFailure(err);
  auto card = LoadOrFail(err);
  if (!card) return 1;
  auto balance = AddToBalance(card->balance, amount);
  if (!balance) {
    return Fail(err, "a top-up of " + std::to_string(amount) + " won would take the balance of " +
                         std::to_string(card->balance) + " won past " +
                         std::to_string(std::numeric_limits<int32_t>::max()) + " won");
  }
  card->balance = *balance;
  int error = 0;
  if (!Store(*card, error)) return StoreFailure(err, error);
  std::fprintf(out, "Topped up %d won; the balance is %d won.\n", amount, card->balance);
  return 0;
}

int Show(std::FILE* out, std::FILE* err) {
  terminal::CardLock lock = terminal::LockCard();
  if (lock.fd < 0) return LockFailure(err);
  auto card = LoadOrFail(err);
  if (!card) return 1;
  std::fputs(DescribeCard(*card).c_str(), out);
  return 0;
}

}  // namespace kiosk
