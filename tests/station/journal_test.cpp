// The journal: rows as written, the filter by time, two writers on one file, the outbox
// marks; and the identities a row carries (image digest, unit id, UTC time).
#include "station/journal.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "station/outbox.h"
#include "support/temp_files.h"

namespace tavrin::station {
namespace {

using test::TempDir;

UnitRecord Unit(const std::string& id, const std::string& startedAt) {
  UnitRecord unit;
  unit.unitId = id;
  unit.station = "line-3";
  unit.port = "serial:A50285BI";
  unit.device = "/dev/ttyUSB0";
  unit.imagePath = "/srv/images/stb.urt";
  unit.imageSha256 = std::string(64, 'a');
  unit.imageBytes = 120028;
  unit.startedAt = startedAt;
  unit.endedAt = startedAt;
  unit.seconds = 12.5;
  unit.bytesPerSecond = 9600.25;
  unit.result = "Upload Success";
  unit.outcome = Outcome::kLoaded;
  return unit;
}

std::unique_ptr<Journal> OpenJournal(const std::filesystem::path& path) {
  auto opened = Journal::Open(path);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Journal>>(opened));
  return std::move(std::get<std::unique_ptr<Journal>>(opened));
}

std::vector<UnitRecord> AllUnits(Journal& journal, const std::string& since = {}) {
  auto read = journal.Units(since);
  EXPECT_TRUE(std::holds_alternative<std::vector<UnitRecord>>(read));
  return std::get<std::vector<UnitRecord>>(read);
}

struct RowCase {
  const char* name;
  UnitRecord unit;
};

class JournalRows : public ::testing::TestWithParam<RowCase> {};

// Every column comes back as it was written, nulls as nulls.
TEST_P(JournalRows, ComeBackAsWritten) {
  TempDir dir;
  auto journal = OpenJournal(dir / "j.db");
  const UnitRecord& unit = GetParam().unit;
  ASSERT_FALSE(journal->Record(unit));
  const auto units = AllUnits(*journal);
  ASSERT_EQ(units.size(), 1u);
  const UnitRecord& back = units[0];
  EXPECT_EQ(back.unitId, unit.unitId);
  EXPECT_EQ(back.adapterSerial, unit.adapterSerial);
  EXPECT_EQ(back.imageBytes, unit.imageBytes);
  EXPECT_DOUBLE_EQ(back.seconds, unit.seconds);
  EXPECT_DOUBLE_EQ(back.bytesPerSecond, unit.bytesPerSecond);
  EXPECT_EQ(back.resultCode, unit.resultCode);
  EXPECT_EQ(back.result, unit.result);
  EXPECT_EQ(back.status, unit.status);
  EXPECT_EQ(back.outcome, unit.outcome);
  EXPECT_EQ(back.confirm, unit.confirm);
  EXPECT_EQ(back.capture, unit.capture);
}

UnitRecord Full() {
  UnitRecord unit = Unit("full", "2026-12-06T08:00:00.000Z");
  unit.adapterSerial = "A50285BI";
  unit.resultCode = 4;
  unit.result = "Error ( 4 ): You are trying to download same version of software";
  unit.status = 4;
  unit.outcome = Outcome::kAlreadyLoaded;
  unit.confirm = "nothing";
  unit.capture = "/var/log/tavrin/ttyUSB0-1.log";
  return unit;
}

UnitRecord Bare() {
  UnitRecord unit = Unit("bare", "2026-12-06T08:00:00.000Z");
  unit.result = "serial link failed";
  unit.status = 6;
  unit.outcome = Outcome::kFailed;
  return unit;
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalRows,
                         ::testing::Values(RowCase{"every_column", Full()},
                                           RowCase{"nulls", Bare()}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Journal, SinceKeepsTheUnitsStartedThenOrLater) {
  TempDir dir;
  auto journal = OpenJournal(dir / "j.db");
  ASSERT_FALSE(journal->Record(Unit("a", "2026-12-05T23:59:59.999Z")));
  ASSERT_FALSE(journal->Record(Unit("b", "2026-12-06T08:30:00.000Z")));
  ASSERT_FALSE(journal->Record(Unit("c", "2026-12-06T09:00:00.000Z")));
  EXPECT_EQ(AllUnits(*journal, "2026-12-06").size(), 2u);
  EXPECT_EQ(AllUnits(*journal, "2026-12-06T08:31").size(), 1u);
  EXPECT_EQ(AllUnits(*journal).size(), 3u);
}

// A unit id is the key: the same unit twice is refused, and the first stays.
TEST(Journal, ARepeatedUnitIdIsRefusedAndNothingHalfWritten) {
  TempDir dir;
  auto journal = OpenJournal(dir / "j.db");
  ASSERT_FALSE(journal->Record(Unit("same", "2026-12-06T08:00:00.000Z")));
  EXPECT_TRUE(journal->Record(Unit("same", "2026-12-06T09:00:00.000Z")));
  const auto units = AllUnits(*journal);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].startedAt, "2026-12-06T08:00:00.000Z");
  EXPECT_FALSE(journal->Record(Unit("next", "2026-12-06T10:00:00.000Z")));  // not stuck
}

// Two stations on one machine: two connections writing at once lose nothing.
TEST(Journal, TwoWritersOnOneFileKeepEveryUnit) {
  TempDir dir;
  auto first = OpenJournal(dir / "j.db");
  auto second = OpenJournal(dir / "j.db");
  constexpr int kEach = 40;
  const auto write = [](Journal& journal, const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_FALSE(journal.Record(Unit(prefix + std::to_string(i), "2026-12-06T08:00:00.000Z")));
    }
  };
  std::thread a(write, std::ref(*first), "a");
  std::thread b(write, std::ref(*second), "b");
  a.join();
  b.join();
  EXPECT_EQ(AllUnits(*first).size(), 2u * kEach);
}

TEST(Journal, UnsentRowsComeInRecordedOrderUntilMarked) {
  TempDir dir;
  auto journal = OpenJournal(dir / "j.db");
  for (const char* id : {"u1", "u2", "u3"}) {
    ASSERT_FALSE(journal->Record(Unit(id, "2026-12-06T08:00:00.000Z")));
  }
  ASSERT_FALSE(journal->MarkSent("u2"));
  auto unsent = std::get<std::vector<UnitRecord>>(journal->Unsent(10));
  ASSERT_EQ(unsent.size(), 2u);
  EXPECT_EQ(unsent[0].unitId, "u1");
  EXPECT_EQ(unsent[1].unitId, "u3");
  EXPECT_EQ(std::get<std::vector<UnitRecord>>(journal->Unsent(1)).size(), 1u);
}

TEST(Journal, AFileThatIsNoJournalIsNotRead) {
  TempDir dir;
  test::WriteFile(dir / "other.db", "not a database at all, just text that is long enough");
  EXPECT_TRUE(std::holds_alternative<std::string>(Journal::OpenToRead(dir / "other.db")));
  EXPECT_TRUE(std::holds_alternative<std::string>(Journal::OpenToRead(dir / "missing.db")));
}

TEST(UnitIdentity, ImageDigestIsSha256OfTheFile) {
  TempDir dir;
  test::WriteFile(dir / "abc", "abc");
  const auto image = IdentifyImage(dir / "abc");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(image->bytes, 3u);
  EXPECT_FALSE(IdentifyImage(dir / "missing"));
}

TEST(UnitIdentity, UnitIdsAreRandomUuids) {
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewUnitId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');  // version 4: random
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(UnitIdentity, TimesAreUtcWithMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point time{milliseconds(1'780'000'000'007)};
  EXPECT_EQ(IsoUtc(time), "2026-05-28T20:26:40.007Z");
}

TEST(OutboxTexts, ThePasswordNeverShows) {
  const std::string uri = "postgresql://station:s3cr%40t@db.plant:5433/units";
  EXPECT_EQ(ServerName(uri), "db.plant:5433/units");
  EXPECT_EQ(Redacted("FATAL: s3cr@t is wrong; s3cr@t", "s3cr@t"), "FATAL: *** is wrong; ***");
  EXPECT_EQ(Redacted("nothing to hide", ""), "nothing to hide");
}

}  // namespace
}  // namespace tavrin::station
