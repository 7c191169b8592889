// What zelvankor_check_tests share: where the DLLs built to fail are, what the tool must say
// of each of their exports, and the tool's command line run in-process with the real
// zelvankor-check.exe as its worker.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check/engines/compare.h"
#include "check/engines/conformance.h"
#include "check/engines/dll_file.h"

namespace zk::check {

// The folder of the test program, which holds the tool and the DLLs it is run on.
std::wstring BinDir();
std::wstring GoodDll();
std::wstring BrokenDll();
std::wstring MisbehavingDll();

std::unique_ptr<Dll> MustLoad(const std::wstring& path, Dll::Copy copy = Dll::Copy::IfNeeded);

struct ToolRun {
  int code;
  std::string out, err;
};

// Each run that gets as far as loading a DLL starts the real tool as its worker: under
// emulation that is a Wine process start (30-40 s), so runs are few and shared.
ToolRun Tool(const std::vector<std::wstring>& args);

std::wstring TempFile(const wchar_t* name);
void WriteFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

// The faults in zk_broken (one a row, see check/test_dlls/CMakeLists.txt), what the check must say of
// each (whole, or `detail` then `detail_end` around addresses that vary), and what
// --compare against the good DLL must see: every aspect that differs, in order, and what
// B did in the first, in every frame unless the fault depends on the arguments.
// Together with zk_misbehaving's they earn every verdict the tool gives.
struct Fault {
  std::string_view tail;
  Verdict verdict;
  std::string_view detail, detail_end;
  Outcome outcome;
  std::vector<Aspect> aspects;
  std::string_view b;
  bool every_frame = true;
};
const Fault* FaultOf(std::string_view tail);  // null for an export zk_broken keeps whole

// What each export of zk_misbehaving does, and what must be said of it: in the check (the
// verdict and its detail: whole, or `detail` then `detail_end` around a varying middle)
// and in --compare against the good DLL (every aspect that differs, in order, with what B
// did, told the same way).
struct Seen {
  std::string_view aspect, b, b_end = {};
};
struct Misbehaviour {
  std::string_view tail;
  Verdict verdict;
  std::string_view detail, detail_end;
  std::vector<Seen> compared;
};
const Misbehaviour* MisbehaviourOf(std::string_view tail);  // null for one that behaves

// The whole text, or one that starts and ends as told.
void ExpectSays(const std::string& text, std::string_view start, std::string_view end, std::string_view tail);

// A field of the tool's JSON as text; the JSON itself when it is not a string, so a
// wrong report fails the row instead of throwing out of the test. The reports are read
// through non-const objects: a missing field reads as null.
std::string Text(const nlohmann::json& field);

std::vector<std::string_view> AspectNames(const std::vector<Aspect>& aspects);

}  // namespace zk::check
