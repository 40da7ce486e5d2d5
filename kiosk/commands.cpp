// The three kiosk commands. Each takes the terminal's card lock before it
// looks at the card and keeps it until its write is done, so a tag made at
// the same moment comes wholly before or wholly after it. An issue and a
// top-up are sales: the line in the sales log and the card change are one
// commit, journaled as a tag is.
#include <limits>

#include "kiosk.h"

namespace kiosk {

namespace {

using records::CARD_FILE_NAME;

using effects::Effects;

constexpr const char* PROGRAM = "cardkiosk";

// Anything in the card's place counts, even a file we cannot read or parse:
// replacing it could throw money away.
bool CardFilePresent(Effects& fx) {
  effects::FileInfo info;
  [[maybe_unused]] int rc = fx.StatName(CARD_FILE_NAME, info);
  return info.present;
}

// A command refused for what the card holds or the amount asks: no file
// failed, so the line gives the reason alone.
int Refuse(Effects& fx, const std::string& why) {
  effects::SayError(fx, "%s: %s\n", PROGRAM, why.c_str());
  return 1;
}

// A failure that came back as a value, in the line every program prints.
int Fail(Effects& fx, const effects::Status& failure) {
  effects::PrintFailure(fx, PROGRAM, failure);
  return 1;
}

// The card lock, and any tag an earlier program left unfinished settled
// under it; 0, or the status of the failure reported.
int LockAndRecover(Effects& fx, records::CardLock& lock) {
  effects::Status s = records::LockCardAndRecover(fx, lock);
  if (s.ok()) return 0;
  if (s.what != effects::What::Lock) return Fail(fx, s);
  // A lock wait that timed out has said why already.
  if (s.error != ETIMEDOUT) effects::PrintFailure(fx, PROGRAM, records::CARD_LOCK_FAILED, s);
  return 1;
}

// The old card stays in place on failure, and the sale is not in the log.
int StoreFailure(Effects& fx, const effects::Status& failure) {
  // A sales log not believed names itself.
  if (failure.what == effects::What::Refused) return Fail(fx, failure);
  effects::PrintFailure(fx, PROGRAM, effects::CannotWrite(failure), failure,
                        "; the card is unchanged");
  return 1;
}

// The card as it stands with its bytes, or the failure that `topup` and
// `show` report.
std::optional<records::CardData> LoadOrFail(Effects& fx, std::string& text) {
  records::CardData card{};
  effects::Status loaded = records::LoadCard(fx, card, text);
  if (loaded.ok()) return card;
  if (!CardFilePresent(fx)) {
    Refuse(fx, std::string("no card in ") + CARD_FILE_NAME + "; issue one with 'cardkiosk issue'");
  } else {
    effects::PrintFailure(fx, PROGRAM,
                          std::string(CARD_FILE_NAME) + " does not hold a readable card", loaded);
  }
  return std::nullopt;
}

}  // namespace

int Issue(Effects& fx, int32_t userID, int32_t balance, bool force, std::FILE* out) {
  records::CardLock lock;
  if (int status = LockAndRecover(fx, lock); status != 0) return status;
  // The card replaced is read first: its bytes are what the journal must
  // find to undo the sale, and the balance it held leaves with it. Only a
  // name that is not there, by the open and by a look at the name, is no
  // card; a read that failed is no licence to write over what it could not
  // read.
  std::optional<std::string> old{std::in_place};
  effects::Status read = records::LoadCardText(fx, *old);
  bool present = read.ok() || read.error != ENOENT || CardFilePresent(fx);
  if (!force && present) {
    return Refuse(
        fx, std::string(CARD_FILE_NAME) + " already holds a card; give --force to replace it");
  }
  if (!present) old.reset();
  if (present && !read.ok()) return StoreFailure(fx, read);
  int32_t replaced = 0;
  if (old) {
    if (auto card = records::ParseCard(*old)) replaced = card->balance;
  }
  const int64_t now = fx.Now();
  const records::Sale sale{now, records::SaleKind::Issue, userID, balance, replaced, balance};
  effects::Status stored = records::CommitSale(fx, old, NewCard(userID, balance, now), sale);
  if (!stored.ok()) return StoreFailure(fx, stored);
  std::fprintf(out, "Issued a card for user %d with %d won.\n", userID, balance);
  return 0;
}

int TopUp(Effects& fx, int32_t amount, std::FILE* out) {
  records::CardLock lock;
  if (int status = LockAndRecover(fx, lock); status != 0) return status;
  std::string old;
  auto card = LoadOrFail(fx, old);
  if (!card) return 1;
  auto balance = AddToBalance(card->balance, amount);
  if (!balance) {
    return Refuse(fx, "a top-up of " + std::to_string(amount) + " won would take the balance of " +
                          std::to_string(card->balance) + " won past " +
                          std::to_string(std::numeric_limits<int32_t>::max()) + " won");
  }
  const records::Sale sale{
      fx.Now(), records::SaleKind::TopUp, card->userID, amount, card->balance, *balance};
  card->balance = *balance;
  effects::Status stored = records::CommitSale(fx, old, *card, sale);
  if (!stored.ok()) return StoreFailure(fx, stored);
  std::fprintf(out, "Topped up %d won; the balance is %d won.\n", amount, card->balance);
  return 0;
}

int Show(Effects& fx, std::FILE* out) {
  records::CardLock lock;
  if (int status = LockAndRecover(fx, lock); status != 0) return status;
  std::string text;
  auto card = LoadOrFail(fx, text);
  if (!card) return 1;
  std::fputs(DescribeCard(*card).c_str(), out);
  return 0;
}

}  // namespace kiosk
