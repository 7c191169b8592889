// libFuzzer target for the DLL file's reader, on copies of the built DLL whose headers and
// export, import, TLS and relocation tables the fuzzer rewrites. The input overlays those
// regions of the DLL in turn (what it leaves out stays as built); 4 bytes past them cut the
// file short. The input itself is examined as a file too. A file the reader accepts is
// walked again here, the way the loader and GetProcAddress walk it, and every read must
// land inside the image. The version resource's reader reads every file as well.
//   ZK_FUZZ_DLL       the built zelvankor.dll (required)
//   ZK_FUZZ_SEED_DIR  if set, the regions as built are written there as a seed first
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "check/image/pe_image.h"
#include "check/image/version_resource.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

struct Region {
  std::size_t offset, size;
};

Bytes dll, work;  // as built, and the copy each input rewrites (put back after)
std::vector<Region> regions;

std::uint32_t Le(View b, std::uint64_t at, int size) {
  if (at + size > b.size()) return 0;
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

[[noreturn]] void Fail(const char* what, std::uint64_t value) {
  std::fprintf(stderr, "accepted, yet %s (0x%llX)\n", what, static_cast<unsigned long long>(value));
  std::abort();
}

// The image as the loader maps it, for the second walk: bounds-checked at every step.
class Mapped {
 public:
  explicit Mapped(View b) : b_(b) {
    const std::uint32_t pe = Le(b, 0x3C, 4), opt = pe + 24;
    base_ = Le(b, opt + 28, 4);
    size_ = Le(b, opt + 56, 4);
    const std::uint32_t alignment = Le(b, opt + 32, 4);
    const std::uint32_t table = opt + Le(b, pe + 20, 2);
    if (base_ == 0 || base_ % 0x10000 != 0) Fail("the image base is unusable", base_);
    if (Le(b, opt + 60, 4) > b.size()) Fail("the headers run past the file", Le(b, opt + 60, 4));
    for (std::uint32_t i = 0; i < Le(b, pe + 6, 2); ++i) {
      const std::uint32_t h = table + 40 * i, virtual_size = Le(b, h + 8, 4), raw = Le(b, h + 16, 4);
      Section s{Le(b, h + 12, 4), 0, Le(b, h + 20, 4), raw};
      s.end = s.va + (std::uint64_t{virtual_size ? virtual_size : raw} + alignment - 1) / alignment * alignment;
      if (s.va == 0 || s.end > size_) Fail("a section lies outside the image", s.va);
      if (raw != 0 && std::uint64_t{s.raw} + raw > b.size()) Fail("a section's data runs past the file", s.raw);
      sections_.push_back(s);
    }
  }
  std::uint32_t base() const { return base_; }

  // Aborts unless [rva, rva + n) lies inside one section.
  void Need(std::uint64_t rva, std::uint64_t n, const char* what) const {
    for (const Section& s : sections_) {
      if (rva >= s.va && rva + n <= s.end) return;
    }
    Fail(what, rva);
  }
  std::uint8_t Byte(std::uint64_t rva) const {
    for (const Section& s : sections_) {
      if (rva >= s.va && rva < s.end) return rva - s.va < s.raw_size ? b_[s.raw + (rva - s.va)] : 0;
    }
    return 0;
  }
  std::uint32_t U(std::uint64_t rva, int n, const char* what) const {
    Need(rva, n, what);
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | Byte(rva + i);
    return v;
  }
  void NeedString(std::uint64_t rva, const char* what) const {
    for (;; ++rva) {
      if (U(rva, 1, what) == 0) return;
    }
  }

 private:
  struct Section {
    std::uint32_t va;
    std::uint64_t end;
    std::uint32_t raw, raw_size;
  };
  View b_;
  std::uint32_t base_, size_;
  std::vector<Section> sections_;
};

void WalkAsTheLoaderDoes(View b) {
  const Mapped m(b);
  const std::uint32_t opt = Le(b, 0x3C, 4) + 24;
  const auto dir = [&](int i) { return std::pair(Le(b, opt + 96 + 8 * i, 4), Le(b, opt + 100 + 8 * i, 4)); };

  if (const auto [rva, size] = dir(0); rva != 0) {
    const std::uint32_t functions = m.U(rva + 20, 4, "export counts"), names = m.U(rva + 24, 4, "export counts");
    const std::uint32_t function_table = m.U(rva + 28, 4, "export"), name_table = m.U(rva + 32, 4, "export"),
                        ordinals = m.U(rva + 36, 4, "export");
    for (std::uint32_t i = 0; i < names; ++i) {
      m.NeedString(m.U(name_table + 4ull * i, 4, "an export name pointer"), "an export name");
      const std::uint32_t ordinal = m.U(ordinals + 2ull * i, 2, "an export ordinal");
      if (ordinal >= functions) Fail("an ordinal is out of range", ordinal);
      const std::uint32_t function = m.U(function_table + 4ull * ordinal, 4, "an export address");
      if (function >= rva && function - rva < size) m.NeedString(function, "a forwarder");
      else if (function != 0) m.Need(function, 1, "an exported function");
    }
  }
  if (const auto [rva, size] = dir(1); rva != 0) {
    for (std::uint64_t at = rva;; at += 20) {
      const std::uint32_t lookup = m.U(at, 4, "an import descriptor"), name = m.U(at + 12, 4, "an import descriptor"),
                          thunks = m.U(at + 16, 4, "an import descriptor");
      if (name == 0 || thunks == 0) break;
      m.NeedString(name, "an imported module's name");
      for (std::uint64_t t = lookup ? lookup : thunks, f = thunks;; t += 4, f += 4) {
        const std::uint32_t thunk = m.U(t, 4, "a thunk");
        m.Need(f, 4, "an import address");
        if (thunk == 0) break;
        if ((thunk & 0x80000000u) == 0) m.NeedString(thunk + 2ull, "an imported name");
      }
    }
  }
  if (const auto [rva, size] = dir(9); rva != 0) {
    m.Need(m.U(rva + 8, 4, "the TLS directory") - std::uint64_t{m.base()}, 4, "the TLS index");
    if (const std::uint32_t callbacks = m.U(rva + 12, 4, "the TLS directory"); callbacks != 0) {
      for (std::uint64_t at = callbacks - std::uint64_t{m.base()};; at += 4) {
        const std::uint32_t callback = m.U(at, 4, "a TLS callback pointer");
        if (callback == 0) break;
        m.Need(callback - std::uint64_t{m.base()}, 1, "a TLS callback");
      }
    }
  }
  if (const auto [rva, size] = dir(5); rva != 0) {
    for (std::uint64_t at = rva; at < std::uint64_t{rva} + size;) {
      const std::uint32_t page = m.U(at, 4, "a relocation block"), block = m.U(at + 4, 4, "a relocation block");
      if (block < 8) Fail("a relocation block is too small", block);
      for (std::uint64_t e = at + 8; e + 2 <= at + block; e += 2) {
        const std::uint32_t entry = m.U(e, 2, "a relocation entry"), type = entry >> 12;
        if (type > 3) Fail("a relocation type is not applied", type);
        if (type != 0) m.Need(std::uint64_t{page} + (entry & 0xFFF), type == 3 ? 4 : 2, "a relocation target");
      }
      at += block;
    }
  }
}

void Check(View file) {
  // The version resource's reader shares the bounded reads; it must survive any file too.
  (void)zk::check::ReadFileVersion(file);
  const std::string why = zk::check::ExaminePeImage(file);
  if (why.find('\n') != std::string::npos || why.find('%') != std::string::npos) {
    std::fprintf(stderr, "not one plain line: %s\n", why.c_str());
    std::abort();
  }
  if (why.empty()) WalkAsTheLoaderDoes(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* path = std::getenv("ZK_FUZZ_DLL");
  std::ifstream in(path ? path : "", std::ios::binary);
  dll.assign(std::istreambuf_iterator<char>(in), {});
  if (dll.size() < 4096 || !zk::check::ExaminePeImage(dll).empty()) {
    std::fprintf(stderr, "ZK_FUZZ_DLL must name the built zelvankor.dll\n");
    std::exit(2);
  }
  // The headers, then the export, import, TLS and relocation directories as the file holds them.
  const std::uint32_t pe = Le(dll, 0x3C, 4), opt = pe + 24, table = opt + Le(dll, pe + 20, 2);
  regions.push_back({0, Le(dll, opt + 60, 4)});
  for (int d : {0, 1, 9, 5}) {
    const std::uint32_t rva = Le(dll, opt + 96 + 8 * d, 4), size = Le(dll, opt + 100 + 8 * d, 4);
    for (std::uint32_t i = 0; i < Le(dll, pe + 6, 2); ++i) {
      const std::uint32_t h = table + 40 * i, va = Le(dll, h + 12, 4), raw = Le(dll, h + 16, 4);
      if (rva >= va && rva + size <= va + raw) regions.push_back({Le(dll, h + 20, 4) + (rva - va), size});
    }
  }
  work = dll;
  if (const char* dir = std::getenv("ZK_FUZZ_SEED_DIR")) {
    std::ofstream seed(std::string(dir) + "/as-built", std::ios::binary);
    for (const Region& r : regions) seed.write(reinterpret_cast<const char*>(&dll[r.offset]), r.size);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(View(data, size));
  std::size_t used = 0;
  for (const Region& r : regions) {
    const std::size_t n = std::min(r.size, size - used);
    std::memcpy(&work[r.offset], data + used, n);
    used += n;
  }
  std::size_t length = work.size();
  if (size - used >= 4) {
    std::uint32_t cut;
    std::memcpy(&cut, data + used, 4);
    length = cut % (work.size() + 1);
  }
  // Its own allocation, so that ASan sees a read past the end.
  if (length < work.size()) {
    Check(Bytes(work.begin(), work.begin() + length));
  } else {
    Check(work);
  }
  for (const Region& r : regions) std::memcpy(&work[r.offset], &dll[r.offset], r.size);
  return 0;
}
