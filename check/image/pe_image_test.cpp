// The DLL file's reader on the built zelvankor.dll and on copies of it damaged one field at
// a time, the way the files that crashed or hung the loader were: each must be refused with
// the one line that names the field at fault. Expected values come from the DLL as built,
// read here with offsets of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "check/image/pe_image.h"

namespace zk::check {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A path that cannot be opened yields an empty vector, not an exception; SetUp's size check is
// what turns that into a failure.
Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Formats as eight upper-case hex digits, the form the reader's messages use. For example, 0x100
// becomes "0x00000100", so expected texts can be built by concatenation.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The built DLL with the offsets of the fields the cases change.
class Dll {
 public:
  // Takes the bytes by value and moves them in, so Good() can be copied into a Dll that a case
  // then rewrites.
  explicit Dll(Bytes bytes) : b(std::move(bytes)) {}
  Bytes b;

  // Little-endian read of 1, 2 or 4 bytes, built from the highest byte down. With bytes 00 10 at
  // `at` and size 2, the result is 0x1000. b.at throws std::out_of_range rather than reading past
  // the file.
  std::uint32_t Get(std::size_t at, int size = 4) const {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
  }
  // Writes the lowest byte first. With size 1 only v's low byte lands at `at`, which lets a case
  // change one byte inside a wider field.
  void Put(std::size_t at, std::uint32_t v, int size = 4) {
    for (int i = 0; i < size; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> 8 * i);
  }

  // e_lfanew, the MZ header's field at 0x3C, gives the PE signature's offset. The optional header
  // follows 24 bytes later: the 4-byte signature plus the 20-byte file header.
  std::size_t Pe() const { return Get(0x3C); }
  std::size_t Opt() const { return Pe() + 24; }
  // NumberOfSections, the 2-byte count at PE+6.
  std::uint32_t Sections() const { return Get(Pe() + 6, 2); }
  // Section headers are 40 bytes each and start after the optional header, whose length is
  // SizeOfOptionalHeader at PE+20. Section(Sections() + 1) is therefore the offset just past the
  // table.
  std::size_t Section(int i) const { return Opt() + Get(Pe() + 20, 2) + 40 * (i - 1); }  // from 1
  std::uint32_t SectionVa(int i) const { return Get(Section(i) + 12); }
  // Reads the section header's name field as a C string, up to its first NUL.
  std::string SectionName(int i) const { return reinterpret_cast<const char*>(&b[Section(i)]); }
  std::uint32_t Base() const { return Get(Opt() + 28); }
  // In PE32 the data directories start 96 bytes into the optional header, 8 bytes each (RVA, then
  // size). Index 0 is exports, 1 imports, 5 base relocations, 9 TLS, 12 the import address table
  // and 14 the CLR header.
  std::size_t DirField(int d) const { return Opt() + 96 + 8 * d; }
  std::uint32_t DirRva(int d) const { return Get(DirField(d)); }
  std::uint32_t DirSize(int d) const { return Get(DirField(d) + 4); }

  // A section spans the larger of VirtualSize (+8) and SizeOfRawData (+16), unaligned. An RVA in
  // no section throws and names the RVA, so a case on an unexpected DLL fails loudly.
  int SectionOf(std::uint32_t rva) const {
    for (int i = 1; i <= static_cast<int>(Sections()); ++i) {
      const std::uint32_t va = SectionVa(i), size = std::max(Get(Section(i) + 8), Get(Section(i) + 16));
      if (rva >= va && rva < va + size) return i;
    }
    throw std::runtime_error("RVA " + Hex(rva) + " in no section");
  }
  // File offset is PointerToRawData (+20) plus the distance into the section. A section at VA
  // 0x3000 with data at 0x2400 maps RVA 0x3010 to offset 0x2410.
  std::size_t Off(std::uint32_t rva) const {
    const int s = SectionOf(rva);
    return Get(Section(s) + 20) + (rva - SectionVa(s));
  }
  // The "section N (name)" wording the reader uses, numbered from 1.
  std::string Label(int i) const { return "section " + std::to_string(i) + " (" + SectionName(i) + ")"; }

  // The export directory's fields.
  std::size_t Ex(int field) const { return Off(DirRva(0)) + field; }
  // In the export directory, NumberOfFunctions is at +20, NumberOfNames at +24, AddressOfFunctions
  // at +28, AddressOfNames at +32 and AddressOfNameOrdinals at +36.
  std::uint32_t Functions() const { return Get(Ex(20)); }
  std::uint32_t Names() const { return Get(Ex(24)); }
  // The file offset of entry i in the AddressOfNames table, 4 bytes per entry.
  std::size_t NamePointer(std::uint32_t i) const { return Off(Get(Ex(32))) + 4 * i; }
  // The first import descriptor and its first lookup entry.
  std::size_t Import(int field) const { return Off(DirRva(1)) + field; }
  // AddressOfIndex (+8) and AddressOfCallBacks (+12) are virtual addresses including ImageBase,
  // which is why the cases add Base() to the values they put there.
  std::size_t Tls(int field) const { return Off(DirRva(9)) + field; }
  // The first relocation block: page RVA at +0, SizeOfBlock at +4, entries from +8. Each entry
  // keeps its type in the top 4 bits, so byte 9 holds the first entry's type.
  std::size_t Reloc(int field) const { return Off(DirRva(5)) + field; }
};

// Each path is read once and cached in a map that is never freed. The returned reference therefore
// stays valid for the whole run, whatever order tests and static destructors take. Callers copy
// the Dll before changing it.
const Dll& Built(const char* path) {
  static std::map<std::string, Dll>* dlls = new std::map<std::string, Dll>;
  auto it = dlls->find(path);
  if (it == dlls->end()) it = dlls->emplace(path, Dll(ReadFile(path))).first;
  return it->second;
}
// The built DLL, found through the ZK_WINDOWS_DLL macro's path.
const Dll& Good() { return Built(ZK_WINDOWS_DLL); }

// Passes the vector on as a span.
std::string Examine(const Bytes& bytes) { return ExaminePeImage(bytes); }

class DllFile : public ::testing::Test {
 protected:
  // Every case reads offsets out of the built DLL. An empty or tiny file must stop each test here,
  // before those reads.
  void SetUp() override {
    ASSERT_GT(Good().b.size(), 4096u) << ZK_WINDOWS_DLL << " not found: build the Windows side first "
                                      << "(cmake --preset windows && cmake --build --preset windows)";
  }
};

TEST_F(DllFile, TheBuiltDllsPass) {
  // The built DLL must yield the empty string, meaning it is accepted.
  EXPECT_EQ(Examine(Good().b), "");
  // A second build, at ZK_BROKEN_DLL, must pass the reader as well.
  const Dll& broken = Built(ZK_BROKEN_DLL);
  ASSERT_GT(broken.b.size(), 4096u) << ZK_BROKEN_DLL;
  EXPECT_EQ(Examine(broken.b), "") << "the faults in zk_broken are the tool's to find, not the reader's";
  // The loader calls no entry point of 0, and a DLL need not have one.
  Dll no_entry = Good();
  // AddressOfEntryPoint, at optional header +16, set to 0 must still be accepted.
  no_entry.Put(no_entry.Opt() + 16, 0);
  EXPECT_EQ(Examine(no_entry.b), "");
}

// One damaged field per case, each a class of file that crashed, hung or fooled the tool.
struct Damage {
  // Names the case in the failure output.
  const char* what;
  // Applied to a fresh copy of the built DLL.
  std::function<void(Dll&)> change;
  std::function<std::string(const Dll&)> says;  // after "damaged file: ", from the intact DLL
};

// `says` gets the intact DLL, so expected texts use the values from before the change. For
// example, a count read there still equals the one the damaged copy keeps.
const Damage kDamage[] = {
    // The export directory, read by GetProcAddress.
    {"AddressOfNames outside the image", [](Dll& d) { d.Put(d.Ex(32), 0x00F00000); },
     [](const Dll& d) {
       // The table's size is 4 bytes per name: 30 names give "120 bytes".
       return "the export directory's AddressOfNames (0x00F00000, " + std::to_string(4 * d.Names()) +
              " bytes) lies outside the image";
     }},
    {"a name pointer outside the image", [](Dll& d) { d.Put(d.NamePointer(5), 0x00F00000); },
     [](const Dll&) { return "the export directory's name pointer 5 (0x00F00000) lies outside the image"; }},
    {"a name pointer into the headers", [](Dll& d) { d.Put(d.NamePointer(0), 0x100); },
     [](const Dll&) {
       // RVA 0x100 lies below the first section, inside the mapped headers.
       return "the export directory's name pointer 0 (0x00000100) points into the headers, not into a section";
     }},
    {"AddressOfFunctions 0", [](Dll& d) { d.Put(d.Ex(28), 0); },
     [](const Dll& d) {
       // 4 bytes per function, with the address 0 landing in the headers.
       return "the export directory's AddressOfFunctions (0x00000000, " + std::to_string(4 * d.Functions()) +
              " bytes) points into the headers, not into a section";
     }},
    {"AddressOfNameOrdinals outside the image", [](Dll& d) { d.Put(d.Ex(36), 0x7FFF0000); },
     [](const Dll& d) {
       // Ordinals are 2 bytes each, so the size is twice NumberOfNames.
       return "the export directory's AddressOfNameOrdinals (0x7FFF0000, " + std::to_string(2 * d.Names()) +
              " bytes) lies outside the image";
     }},
    {"NumberOfNames larger than its tables", [](Dll& d) { d.Put(d.Ex(25), d.Get(d.Ex(25), 1) + 0x10, 1); },
     [](const Dll& d) {
       // Adding 0x10 to NumberOfNames' second byte adds 0x1000 names while that byte stays below
       // 0xF0: 30 names become 0x101E, or 16504 bytes. The table then runs off the end of the
       // export directory's section.
       return "the export directory's AddressOfNames (" + Hex(d.Get(d.Ex(32))) + ", " +
              std::to_string(4 * (d.Names() + 0x1000)) + " bytes) runs past the end of " +
              d.Label(d.SectionOf(d.DirRva(0)));
     }},
    {"NumberOfFunctions beyond any ordinal", [](Dll& d) { d.Put(d.Ex(23), 1, 1); },
     [](const Dll& d) {
       // Byte +23 is NumberOfFunctions' top byte. Setting it to 1 adds 0x1000000 when it was 0,
       // far beyond the 65536 a 16-bit ordinal can reach.
       return "the export directory's NumberOfFunctions (" + std::to_string(d.Functions() + 0x1000000) +
              ") is more than 65536";
     }},
    {"a name ordinal past NumberOfFunctions", [](Dll& d) { d.Put(d.Off(d.Get(d.Ex(36))) + 2 * 7, 0xFFFF, 2); },
     [](const Dll& d) {
       // Ordinal 7 is set to 0xFFFF, which the reader reports in decimal.
       return "the export directory's name ordinal 7 (65535) is not below NumberOfFunctions (" +
              std::to_string(d.Functions()) + ")";
     }},
    {"a function outside the image", [](Dll& d) { d.Put(d.Off(d.Get(d.Ex(28))) + 4 * 3, 0x00F00000); },
     [](const Dll&) { return "the export directory's function 3 (0x00F00000) lies outside the image"; }},
    {"a function in the headers", [](Dll& d) { d.Put(d.Off(d.Get(d.Ex(28))) + 4 * 3, 0x40); },
     [](const Dll&) {
       // Offset 0x40 lies in the headers, below any section.
       return "the export directory's function 3 (0x00000040) points into the headers, not into a section";
     }},
    {"a name not ended inside its section",
     [](Dll& d) {
       // The section's file data made to fill all it maps, the last name running to its end.
       const int s = d.SectionOf(d.DirRva(0));
       // VirtualSize rounded up to 4 KiB, for example 0x1A30 to 0x2000. Making SizeOfRawData this
       // large leaves no zero-filled tail after the file data that could end the string.
       const std::uint32_t mapped = (d.Get(d.Section(s) + 8) + 0xFFF) & ~0xFFFu;
       d.Put(d.Section(s) + 16, mapped);
       // Assumes the highest name RVA is also the last name in the section. Filling from it to the
       // end of the section's data with 'A' removes every NUL after it.
       std::uint32_t last = 0;
       for (std::uint32_t i = 0; i < d.Names(); ++i) last = std::max(last, d.Get(d.NamePointer(i)));
       const std::size_t from = d.Off(last), to = d.Get(d.Section(s) + 20) + mapped;
       std::fill(d.b.begin() + from, d.b.begin() + to, 'A');
     },
     [](const Dll& d) {
       // The strict comparison picks the first index holding the highest pointer, the same name
       // the change ran to the end.
       std::uint32_t last = 0, which = 0;
       for (std::uint32_t i = 0; i < d.Names(); ++i) {
         if (d.Get(d.NamePointer(i)) > last) last = d.Get(d.NamePointer(i)), which = i;
       }
       return "the export directory's name pointer " + std::to_string(which) + " (" + Hex(last) +
              ") is not ended by a NUL inside " + d.Label(d.SectionOf(d.DirRva(0)));
     }},
    {"the export directory outside the image", [](Dll& d) { d.Put(d.DirField(0), 0x00F00000); },
     [](const Dll& d) {
       // The size stays as built; only the RVA moved.
       return "the export directory (0x00F00000, " + std::to_string(d.DirSize(0)) + " bytes) lies outside the image";
     }},

    // The import and TLS directories, read by LoadLibrary.
    {"the import directory outside the image", [](Dll& d) { d.Put(d.DirField(1), 0x00F00000); },
     [](const Dll& d) {
       return "the import directory (0x00F00000, " + std::to_string(d.DirSize(1)) + " bytes) lies outside the image";
     }},
    {"the import directory gone, its address table still there", [](Dll& d) { d.Put(d.DirField(1), 0); },
     [](const Dll& d) {
       // Only the import directory's RVA is cleared. Directory 12, the import address table, still
       // holds its RVA, and the message quotes it.
       return "the import directory is missing, yet an import address table (" + Hex(d.DirRva(12)) + ") is present";
     }},
    {"an imported module's name outside the image", [](Dll& d) { d.Put(d.Import(12), 0x00F00000); },
     [](const Dll&) { return "the import directory's import 0's Name (0x00F00000) lies outside the image"; }},
    {"an imported function's name outside the image", [](Dll& d) { d.Put(d.Off(d.Get(d.Import(0))), 0x00F00000); },
     [](const Dll& d) {
       // Import(0) is the first descriptor's lookup-table RVA, and its first entry is overwritten.
       // The message names the module by the Name string read from the intact DLL.
       return "the import directory's import 0 (" + std::string(reinterpret_cast<const char*>(&d.b[d.Off(d.Get(d.Import(12)))])) +
              ")'s thunk 0 (0x00F00000) lies outside the image";
     }},
    {"FirstThunk outside the image", [](Dll& d) { d.Put(d.Import(16), 0x00F00000); },
     [](const Dll& d) {
       // FirstThunk is at descriptor +16. Its expected size counts the lookup entries up to the
       // zero that ends them, plus that zero, at 4 bytes each.
       return "the import directory's import 0 (" + std::string(reinterpret_cast<const char*>(&d.b[d.Off(d.Get(d.Import(12)))])) +
              ")'s FirstThunk (0x00F00000, " + std::to_string(4 * ([&] {
                // Five imports plus the terminator give n + 1 = 6, that is 24 bytes.
                std::uint32_t n = 0;
                while (d.Get(d.Off(d.Get(d.Import(0))) + 4 * n) != 0) ++n;
                return n + 1;
              })()) + " bytes) lies outside the image";
     }},
    {"the TLS directory outside the image", [](Dll& d) { d.Put(d.DirField(9), 0x00F00000); },
     [](const Dll&) { return "the TLS directory (0x00F00000, 24 bytes) lies outside the image"; }},
    {"the TLS index at address 0", [](Dll& d) { d.Put(d.Tls(8), 0); },
     [](const Dll&) { return "the TLS directory's AddressOfIndex (0x00000000) lies outside the image"; }},
    {"the TLS index in read-only data", [](Dll& d) { d.Put(d.Tls(8), d.Base() + d.SectionVa(3)); },
     [](const Dll& d) {
       // The index address is ImageBase plus section 3's RVA. The expected text holds only because
       // section 3 of the built DLL lacks the write flag.
       return "the TLS directory's AddressOfIndex (" + Hex(d.Base() + d.SectionVa(3)) + ") lies in " + d.Label(3) +
              ", which is not writable";
     }},
    {"TLS callbacks outside the image", [](Dll& d) { d.Put(d.Tls(12), d.Base() + 0x00F00000); },
     [](const Dll& d) {
       // A callback-array address still includes the base, so 0x00F00000 past it is outside the
       // image.
       return "the TLS directory's AddressOfCallBacks (" + Hex(d.Base() + 0x00F00000) + ") lies outside the image";
     }},

    // The relocations, applied only when the DLL is moved: refused in any case.
    {"a relocation block of size 0", [](Dll& d) { d.Put(d.Reloc(4), 0); },
     [](const Dll& d) {
       // Blocks are counted from 1 and located by their RVA.
       return "the relocation directory's block 1 (at " + Hex(d.DirRva(5)) +
              ")'s SizeOfBlock (0x00000000) is smaller than its 8-byte header";
     }},
    {"a relocation block past the directory's end", [](Dll& d) { d.Put(d.Reloc(6), 1, 1); },
     [](const Dll& d) {
       // Byte +6 is SizeOfBlock's third byte. Setting it to 1 adds 0x10000 when it was 0, carrying
       // the block past the directory's end.
       return "the relocation directory's block 1 (at " + Hex(d.DirRva(5)) + ")'s SizeOfBlock (" +
              Hex(d.Get(d.Reloc(4)) + 0x10000) + ") runs past the end of the directory (" +
              Hex(d.DirRva(5) + d.DirSize(5)) + ")";
     }},
    {"a relocation page outside the image", [](Dll& d) { d.Put(d.Reloc(0), 0x00F00000); },
     [](const Dll&) { return "the relocation directory's block 1's page (0x00F00000) is outside the image"; }},
    {"a relocation page off its boundary", [](Dll& d) { d.Put(d.Reloc(0), d.Get(d.Reloc(0)) + 0x10); },
     [](const Dll& d) {
       // A page 0x10 past its start no longer sits on a 4 KiB boundary.
       return "the relocation directory's block 1's page (" + Hex(d.Get(d.Reloc(0)) + 0x10) +
              ") is not on a 4 KiB boundary";
     }},
    {"a relocation of a type the loader refuses", [](Dll& d) { d.Put(d.Reloc(9), (d.Get(d.Reloc(9), 1) & 0x0F) | 0x70, 1); },
     [](const Dll& d) {
       // Keeps the low nibble (the top of the 12-bit offset) and sets the type to 7.
       return "the relocation directory's block 1 (page " + Hex(d.Get(d.Reloc(0))) +
              ")'s entry 0 has type 7, which the 32-bit x86 loader does not apply";
     }},
    {"a relocation into the headers", [](Dll& d) { d.Put(d.Reloc(0), 0); },
     [](const Dll& d) {
       // With page 0, the target is just the entry's 12-bit offset, which lies in the headers.
       return "the relocation directory's block 1 (page 0x00000000)'s entry 0 targets " + Hex(d.Get(d.Reloc(8), 2) & 0xFFF) +
              ", which points into the headers, not into a section";
     }},
    {"the relocation directory cut short", [](Dll& d) { d.Put(d.DirField(5) + 4, d.DirSize(5) - 4); },
     [](const Dll& d) {
       // The last block now runs past the end.
       std::uint32_t at = d.DirRva(5), block = 0;
       while (at + d.Get(d.Off(at) + 4) < d.DirRva(5) + d.DirSize(5)) at += d.Get(d.Off(at) + 4), ++block;
       // The walk follows SizeOfBlock to the block that reaches the directory's end. For example,
       // with blocks of 0x10C and 0x20 bytes at 0x5000 and a size of 0x12C, it stops on block 2 at
       // 0x510C. That block now ends 4 bytes past the shortened directory.
       return "the relocation directory's block " + std::to_string(block + 1) + " (at " + Hex(at) + ")'s SizeOfBlock (" +
              Hex(d.Get(d.Off(at) + 4)) + ") runs past the end of the directory (" +
              Hex(d.DirRva(5) + d.DirSize(5) - 4) + ")";
     }},

    // Headers and section table.
    {"NumberOfSections one short", [](Dll& d) { d.Put(d.Pe() + 6, d.Sections() - 1, 2); },
     [](const Dll& d) {
       // The expected text shows the relocation directory in the last section, which dropping one
       // section from the count removes from view.
       return "the relocation directory (" + Hex(d.DirRva(5)) + ", " + std::to_string(d.DirSize(5)) +
              " bytes) lies outside every section";
     }},
    {"NumberOfSections 0", [](Dll& d) { d.Put(d.Pe() + 6, 0, 2); },
     [](const Dll&) { return "the file header's NumberOfSections is 0"; }},
    {"SizeOfHeaders 0xF9000400", [](Dll& d) { d.Put(d.Opt() + 60, 0xF9000400); },
     [](const Dll& d) {
       // The huge SizeOfHeaders overlaps the first section's VA, and that is checked before any
       // size sum.
       return "the optional header's SizeOfHeaders (0xF9000400) reaches past the first section (" + Hex(d.SectionVa(1)) + ")";
     }},
    {"SizeOfHeaders 0", [](Dll& d) { d.Put(d.Opt() + 60, 0); },
     [](const Dll& d) {
       // Section(Sections() + 1) is where the section table ends, the least SizeOfHeaders may be.
       return "the optional header's SizeOfHeaders (0x00000000) is smaller than the headers it holds (" +
              Hex(d.Section(d.Sections() + 1)) + ")";
     }},
    {"ImageBase 0", [](Dll& d) { d.Put(d.Opt() + 28, 0); },
     [](const Dll&) { return "the optional header's ImageBase is 0"; }},
    {"ImageBase off 64 KiB", [](Dll& d) { d.Put(d.Opt() + 29, 0x10, 1); },
     [](const Dll& d) {
       // Byte +29 is ImageBase's second byte. Setting it to 0x10 adds 0x1000 when it was 0,
       // leaving a 64 KiB multiple.
       return "the optional header's ImageBase (" + Hex(d.Base() + 0x1000) + ") is not a multiple of 64 KiB";
     }},
    {"SizeOfImage short of the last section", [](Dll& d) { d.Put(d.Opt() + 56, d.Get(d.Opt() + 56) - 0x1000); },
     [](const Dll& d) {
       const int last = d.Sections();
       // The last section's extent is reported as the distance from its VA to the intact
       // SizeOfImage.
       return d.Label(last) + " (" + Hex(d.SectionVa(last)) + ", " + Hex(d.Get(d.Opt() + 56) - d.SectionVa(last)) +
              " bytes) runs past SizeOfImage (" + Hex(d.Get(d.Opt() + 56) - 0x1000) + ")";
     }},
    {"SizeOfImage off the alignment", [](Dll& d) { d.Put(d.Opt() + 56, d.Get(d.Opt() + 56) + 1, 1); },
     [](const Dll& d) {
       // A size-1 Put replaces the low byte, which is 0 in an aligned SizeOfImage, so the value
       // grows by exactly 1.
       return "the optional header's SizeOfImage (" + Hex(d.Get(d.Opt() + 56) + 1) +
              ") is not a nonzero multiple of SectionAlignment (0x00001000)";
     }},
    {"SectionAlignment not a power of two", [](Dll& d) { d.Put(d.Opt() + 32, 0x1001); },
     [](const Dll&) { return "the optional header's SectionAlignment (0x00001001) is not a power of two"; }},
    {"FileAlignment 0", [](Dll& d) { d.Put(d.Opt() + 36, 0); },
     [](const Dll&) { return "the optional header's FileAlignment (0x00000000) is not a power of two"; }},
    {"NumberOfRvaAndSizes not 16", [](Dll& d) { d.Put(d.Opt() + 92, 0); },
     [](const Dll&) { return "the optional header's NumberOfRvaAndSizes (0) is not 16"; }},
    {"a section at address 0", [](Dll& d) { d.Put(d.Section(2) + 12, 0); },
     [](const Dll& d) { return d.Label(2) + "'s VirtualAddress is 0"; }},
    {"sections out of order", [](Dll& d) { d.Put(d.Section(3) + 12, d.SectionVa(2)); },
     [](const Dll& d) {
       // Section 3 takes section 2's VA. Section 2's extent is taken as the gap between the two
       // VAs as built.
       return d.Label(3) + " (" + Hex(d.SectionVa(2)) + ") overlaps or comes before " + d.Label(2) + " (" +
              Hex(d.SectionVa(2)) + ", " + Hex(d.SectionVa(3) - d.SectionVa(2)) + " bytes)";
     }},
    {"a section's data past the end of the file", [](Dll& d) { d.Put(d.Section(2) + 20, 0x00F00000); },
     [](const Dll& d) {
       // The size shown is section 2's SizeOfRawData as built, and the file length is given in
       // decimal.
       return d.Label(2) + "'s data in the file (0x00F00000, " + Hex(d.Get(d.Section(2) + 16)) +
              " bytes) runs past the end of the file (" + std::to_string(d.b.size()) +
              " bytes): the file is cut short or the section table damaged";
     }},
    {"the entry point outside the image", [](Dll& d) { d.Put(d.Opt() + 16, 0x00F00000); },
     [](const Dll&) { return "the optional header's AddressOfEntryPoint (0x00F00000) lies outside the image"; }},
    {"the entry point in data", [](Dll& d) { d.Put(d.Opt() + 16, d.SectionVa(3)); },
     [](const Dll& d) {
       // The entry point moves to the start of section 3, which as built lacks the execute flag.
       return "the optional header's AddressOfEntryPoint (" + Hex(d.SectionVa(3)) + ") lies in " + d.Label(3) +
              ", which is not executable";
     }},
    {"the code section no longer executable", [](Dll& d) { d.Put(d.Section(1) + 39, 0x40, 1); },
     [](const Dll& d) {
       // Byte 39 is the top byte of section 1's Characteristics. Writing 0x40 leaves the read flag
       // (0x40000000) and drops execute (0x20000000) along with the rest of that byte.
       return "the optional header's AddressOfEntryPoint (" + Hex(d.Get(d.Opt() + 16)) + ") lies in " + d.Label(1) +
              ", which is not executable";
     }},
    {"the file header without its executable flag", [](Dll& d) { d.Put(d.Pe() + 22, d.Get(d.Pe() + 22, 1) & ~2u, 1); },
     [](const Dll& d) {
       // Characteristics is at PE+22, and bit 0x0002 marks an executable image.
       return "the file header's Characteristics (" + Hex(d.Get(d.Pe() + 22, 2) & ~2u) +
              ") lack the executable-image flag (0x0002)";
     }},
};

// Every case starts from its own copy, so damages never add up. Each refusal carries the "damaged
// file: " prefix the Damage texts leave out.
TEST_F(DllFile, EachDamagedFieldIsNamed) {
  for (const Damage& damage : kDamage) {
    Dll copy = Good();
    damage.change(copy);
    EXPECT_EQ(Examine(copy.b), "damaged file: " + damage.says(Good())) << damage.what;
  }
}

// Not damaged as such, but not what the tool checks either.
TEST_F(DllFile, OtherModulesAreNamedForWhatTheyAre) {
  struct Case {
    const char* what;
    std::function<void(Dll&)> change;
    std::string says;
  };
  // PE+23 is the high byte of Characteristics, where 0x20 is the DLL flag (0x2000). PE+4 is
  // Machine, 0x20B at the optional header's start is the PE32+ magic, and e_lfanew 0 points the PE
  // header back at the MZ header.
  const Case cases[] = {
      {"an EXE", [](Dll& d) { d.Put(d.Pe() + 23, d.Get(d.Pe() + 23, 1) & ~0x20u, 1); }, "is a program (EXE), not a DLL"},
      {"x86-64", [](Dll& d) { d.Put(d.Pe() + 4, 0x8664, 2); },
       "is a 64-bit (x86-64) module; only 32-bit x86 DLLs can be checked, as the terminal loads only those"},
      {"ARM", [](Dll& d) { d.Put(d.Pe() + 4, 0x01C4, 2); },
       "is built for another processor (machine type 0x01C4), not 32-bit x86"},
      {"PE32+", [](Dll& d) { d.Put(d.Opt(), 0x20B, 2); }, "is not a 32-bit (PE32) image"},
      {"a .NET assembly", [](Dll& d) { d.Put(d.DirField(14), d.SectionVa(3)); },
       "has a CLR runtime header (data directory 14): not a native DLL, or a damaged one"},
      {"an MS-DOS program", [](Dll& d) { d.Put(d.Pe(), 0); },
       "not a DLL: no PE header after the MZ header (an MS-DOS program or a damaged file)"},
  };
  for (const Case& c : cases) {
    Dll copy = Good();
    c.change(copy);
    // These messages carry no "damaged file: " prefix.
    EXPECT_EQ(Examine(copy.b), c.says) << c.what;
  }
}

TEST_F(DllFile, ACopyCutShortSaysWhere) {
  const Dll& d = Good();
  // table_end is the offset just past the last section header.
  const std::size_t pe = d.Pe(), table_end = d.Section(d.Sections() + 1);
  const std::size_t headers = d.Get(d.Opt() + 60);
  // The message's start when a section's data is cut, up to where the file size follows.
  const auto last_data = [&](int s) {
    return d.Label(s) + "'s data in the file (" + Hex(d.Get(d.Section(s) + 20)) + ", " + Hex(d.Get(d.Section(s) + 16)) +
           " bytes) runs past the end of the file (";
  };
  struct Case {
    std::size_t size;
    // Only a prefix is compared, because several messages go on to name the file's actual size.
    std::string says;  // the start of what it says
  };
  // Each size ends inside a different region. For example, pe + 84 is 60 bytes into the optional
  // header. A file ending exactly at SizeOfHeaders reports section 1's data as missing.
  const Case cases[] = {
      {0, "is empty (0 bytes), not a DLL"},
      {1, "not a DLL: it does not start with an executable header (MZ)"},
      {2, "damaged file: cut short at 2 bytes, inside its MZ header (64 bytes)"},
      {63, "damaged file: cut short at 63 bytes, inside its MZ header (64 bytes)"},
      {64, "not a DLL, or cut short: the MZ header's e_lfanew (" + Hex(pe) + ") points past the end of the file (64 bytes)"},
      {pe + 2, "damaged file: cut short at " + std::to_string(pe + 2) + " bytes, inside its PE signature"},
      {pe + 10, "damaged file: cut short at " + std::to_string(pe + 10) + " bytes, inside its PE file header"},
      {pe + 24 + 60, "damaged file: cut short at " + std::to_string(pe + 84) + " bytes, inside its optional header"},
      {table_end - 1, "damaged file: cut short at " + std::to_string(table_end - 1) + " bytes, inside its section table"},
      {headers - 1, "damaged file: cut short at " + std::to_string(headers - 1) + " bytes, inside its headers (SizeOfHeaders " +
                        Hex(headers) + ")"},
      {headers, "damaged file: " + last_data(1)},
      {d.Get(d.Section(1) + 20) + d.Get(d.Section(1) + 16) / 2, "damaged file: " + last_data(1)},
      {d.Get(d.Section(d.Sections()) + 20), "damaged file: " + last_data(d.Sections())},
      {d.b.size() - 1, "damaged file: " + last_data(d.Sections())},
  };
  for (const Case& c : cases) {
    const Bytes cut(d.b.begin(), d.b.begin() + c.size);
    const std::string says = Examine(cut);
    // starts_with lets the expected texts stop before the part that varies.
    EXPECT_TRUE(says.starts_with(c.says)) << c.size << " bytes: " << says << "\nexpected: " << c.says;
  }
}

TEST(DllFileSize, ALargerFileIsNotRead) {
  // One byte over kMostDllBytes (64 << 20). Only the MZ bytes are set, so the refusal must come
  // from the size alone.
  Bytes large(kMostDllBytes + 1, 0);
  large[0] = 'M', large[1] = 'Z';
  EXPECT_EQ(ExaminePeImage(large), "is larger than 64 MiB, far more than any zelvankor DLL (about 55 KB); not examined");
}

}  // namespace
}  // namespace zk::check
