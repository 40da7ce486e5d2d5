// clearcheck: the settlement's three calculators against their fixed table
// of cases, run through CUnit.
//
// Each case sets only the fields its row names (everything else zero), calls
// the checkable calculator on copies and makes one equality assertion,
// written as the report must show it.
#include <CUnit/CUnit.h>

#include <array>
#include <cstdint>

#include "case_runner.h"
#include "cli/programs.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using settlement::myFee;
using settlement::tData;
using settlement::check::GeneralCalculator;
using settlement::check::Non_Ad_Calculator;
using settlement::check::TransferCalculator;

// ---- 210 Non_Ad_Calculator: one case per penalty and one without.

void ADJ_UTC_210_000() {
  // The braces zero every field, so a case spells out only what matters to it.
  tData temp{};
  temp.basicFee = 0;
  // The penalty alone decides the answer: 600 in, 600 out, with basicFee at 0.
  temp.nonAdFee = 600;
  int64_t check = Non_Ad_Calculator(temp);
  CU_ASSERT_EQUAL(check, 600);
}

// basicFee is not named here and stays 0 from the braces, so 700 can come only from nonAdFee.
void ADJ_UTC_210_001() {
  tData temp{};
  temp.nonAdFee = 700;
  int64_t check = Non_Ad_Calculator(temp);
  CU_ASSERT_EQUAL(check, 700);
}

void ADJ_UTC_210_002() {
  tData temp{};
  temp.nonAdFee = 200;
  int64_t check = Non_Ad_Calculator(temp);
  CU_ASSERT_EQUAL(check, 200);
}

// Without a penalty the answer must be 0, not some default charge.
void ADJ_UTC_210_003() {
  tData temp{};
  temp.nonAdFee = 0;
  int64_t check = Non_Ad_Calculator(temp);
  CU_ASSERT_EQUAL(check, 0);
}

// ---- 220 TransferCalculator: station 6666 or 1111, 'T' or 'F', 'O' or 'I'.
// Only a transfer get-off is split; the others answer their basicFee.

void ADJ_UTC_220_000() {
  // The two fees differ on purpose: 550 back means the transfer get-off was split, 1050 would mean
  // it was treated like the other combinations.
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.addFee = 550;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'O';
  int64_t check = TransferCalculator(Data, FeeData);
  // The expected value is read from Data after the call, so it stays 550 only while the calculator
  // leaves the caller's struct unchanged.
  CU_ASSERT_EQUAL(check, Data.addFee);
}

// Same fares as the case before, at a subway station: the answer is addFee again, whichever kind
// of station the rider left.
void ADJ_UTC_220_001() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.addFee = 550;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'O';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.addFee);
}

// A transfer get-on. addFee stays 0, so an answer of 1050 shows that basicFee was returned and not
// addFee.
void ADJ_UTC_220_002() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'I';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// The subway twin of the case before; only TerminalID differs, and the answer must not.
void ADJ_UTC_220_003() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'I';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// From here on the flag is 'F'. A get-off alone is not enough for a split: without the transfer
// flag the answer is 1050, not the zero addFee.
void ADJ_UTC_220_004() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'O';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

void ADJ_UTC_220_005() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'O';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// Neither condition for a split holds here: no transfer and no get-off.
void ADJ_UTC_220_006() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'I';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

void ADJ_UTC_220_007() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'I';
  int64_t check = TransferCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// ---- 230 GeneralCalculator: the same eight combinations. Only a get-off
// without transfer adds to its company's total.

void ADJ_UTC_230_000() {
  // The combination that does credit a company, here the bus, since the station is 6666.
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.addFee = 0;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'O';
  // Starting from 0, the fare and the total after adding it are the same number, 0 + 1050 = 1050.
  FeeData.total_bus_fee = 0;
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// The subway counterpart, which is why total_subway_fee is the total named here.
void ADJ_UTC_230_001() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.addFee = 0;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'O';
  FeeData.total_subway_fee = 0;
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// A transfer get-off, which TransferCalculator answers with addFee; this calculator must answer
// basicFee, 1050, even though addFee is 0.
void ADJ_UTC_230_002() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'O';
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

void ADJ_UTC_230_003() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'O';
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// Transfer get-ons, at the bus here and at the subway in the next case, answer the fare like the
// get-offs do.
void ADJ_UTC_230_004() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'I';
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

void ADJ_UTC_230_005() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.TransferFlag = 'T';
  Data.InOutFlag = 'I';
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// An ordinary get-on differs from the first case of this group only in InOutFlag. The answer is
// the same 1050, so the return value does not tell whether a total grew; the assertions here look
// at the return value alone.
void ADJ_UTC_230_006() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 6666;
  Data.basicFee = 1050;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'I';
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

void ADJ_UTC_230_007() {
  tData Data{};
  myFee FeeData{};
  Data.TerminalID = 1111;
  Data.basicFee = 1050;
  Data.TransferFlag = 'F';
  Data.InOutFlag = 'I';
  int64_t check = GeneralCalculator(Data, FeeData);
  CU_ASSERT_EQUAL(check, Data.basicFee);
}

// RunCases registers the rows in this order, and the macro turns each function's name into its
// name in the report, so renaming a function renames its case. A new case runs only once it has a
// row here; the array's size follows from the rows, now 4 + 8 + 8 = 20.
constexpr std::array CASES = {
    CASEDRIVERS_CASE(ADJ_UTC_210_000), CASEDRIVERS_CASE(ADJ_UTC_210_001),
    CASEDRIVERS_CASE(ADJ_UTC_210_002), CASEDRIVERS_CASE(ADJ_UTC_210_003),
    CASEDRIVERS_CASE(ADJ_UTC_220_000), CASEDRIVERS_CASE(ADJ_UTC_220_001),
    CASEDRIVERS_CASE(ADJ_UTC_220_002), CASEDRIVERS_CASE(ADJ_UTC_220_003),
    CASEDRIVERS_CASE(ADJ_UTC_220_004), CASEDRIVERS_CASE(ADJ_UTC_220_005),
    CASEDRIVERS_CASE(ADJ_UTC_220_006), CASEDRIVERS_CASE(ADJ_UTC_220_007),
    CASEDRIVERS_CASE(ADJ_UTC_230_000), CASEDRIVERS_CASE(ADJ_UTC_230_001),
    CASEDRIVERS_CASE(ADJ_UTC_230_002), CASEDRIVERS_CASE(ADJ_UTC_230_003),
    CASEDRIVERS_CASE(ADJ_UTC_230_004), CASEDRIVERS_CASE(ADJ_UTC_230_005),
    CASEDRIVERS_CASE(ADJ_UTC_230_006), CASEDRIVERS_CASE(ADJ_UTC_230_007),
};

}  // namespace

// The command line is read before any case runs; after that the exit status is that of RunCases, 0
// only when every case passed and both report files were written.
int main(int argc, char** argv) {
  return casedrivers::CaseDriverMain(cli::CLEARCHECK, argc, argv, CASES);
}
