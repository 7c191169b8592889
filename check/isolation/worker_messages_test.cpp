// The worker's arguments and reports survive the trip between the processes.
#include "check/isolation/worker_messages.h"

#include <gtest/gtest.h>

#include <tuple>

namespace zk::check {
namespace {

TEST(WorkerMessages, EveryFieldSurvivesTheTrip) {
  WorkerJob job;
  job.compare = true;
  // The space forces quoting on the command line and the accented letter needs more than ASCII, so
  // both the quoting and the text encoding must round-trip.
  job.dlls = {L"C:\\zk\\a b.dll", L"C:\\zk\\\u00E9.dll"};
  job.frames = 20;
  // The largest 64-bit seed, which must come back exact.
  job.seed = 0xFFFFFFFFFFFFFFFF;
  job.from = 175;
  job.report_pipe = 0x1C;
  job.progress = 0x20;
  const auto parsed = ParseWorkerArguments(WorkerArguments(job));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dlls, job.dlls);
  EXPECT_EQ(std::tie(parsed->compare, parsed->frames, parsed->seed, parsed->from, parsed->report_pipe, parsed->progress),
            std::tie(job.compare, job.frames, job.seed, job.from, job.report_pipe, job.progress));
  // A --from that is not a number makes the whole command line fail to parse.
  EXPECT_FALSE(ParseWorkerArguments({L"--worker", L"check", L"--from", L"x", L"--", L"a.dll"}));
  // A check names one DLL, so two after -- are refused.
  EXPECT_FALSE(ParseWorkerArguments({L"--worker", L"check", L"--", L"a.dll", L"b.dll"}));

  WorkerEvent verdict;
  verdict.kind = WorkerEvent::Kind::Verdict;
  verdict.export_index = 3;
  // The detail holds a quote and a non-ASCII arrow, which the JSON line must escape and restore.
  verdict.verdict = {&kCatalogue[3], Verdict::Raised, 2, "raised \"\u2192\""};
  const auto v = DecodeEvent(EncodeEvent(verdict));
  ASSERT_TRUE(v);
  // The row comes back as a pointer into kCatalogue, found from the export index the line carries.
  EXPECT_EQ(v->verdict.row, &kCatalogue[3]);
  EXPECT_EQ(std::tie(v->verdict.verdict, v->verdict.cases, v->verdict.detail),
            std::tie(verdict.verdict.verdict, verdict.verdict.cases, verdict.verdict.detail));

  WorkerEvent comparison;
  comparison.kind = WorkerEvent::Kind::Comparison;
  comparison.export_index = 175;
  // One difference: 1 frame, first in frame 9, arguments x = 1, with the answers came back for A
  // and hung for B.
  comparison.comparison = {&kCatalogue[175], Outcome::Differs, false, true, 9, 4,
                           {{Aspect::Process, 1, 9, "x = 1", "came back", "hung"}}, {}};
  const auto c = DecodeEvent(EncodeEvent(comparison));
  ASSERT_TRUE(c);
  const ExportComparison &in = comparison.comparison, &out = c->comparison;
  EXPECT_EQ(out.row, in.row);
  EXPECT_EQ(std::tie(out.outcome, out.missing_in_a, out.missing_in_b, out.frames, out.differing_frames),
            std::tie(in.outcome, in.missing_in_a, in.missing_in_b, in.frames, in.differing_frames));
  ASSERT_EQ(out.differences.size(), 1u);
  const AspectDifference &di = in.differences[0], &dout = out.differences[0];
  EXPECT_EQ(std::tie(dout.aspect, dout.frames, dout.first_frame, dout.arguments, dout.a, dout.b),
            std::tie(di.aspect, di.frames, di.first_frame, di.arguments, di.a, di.b));

  EXPECT_FALSE(DecodeEvent("abnormal program termination"));
  // Well-formed JSON still fails when its export index lies past the catalogue's last row.
  EXPECT_FALSE(DecodeEvent(R"({"event":"verdict","export":176,"verdict":0,"cases":1,"detail":""})"))
      << "no such export";
}

}  // namespace
}  // namespace zk::check
