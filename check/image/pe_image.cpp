/*
 * Checks a 32-bit x86 DLL's bytes the way the Windows loader reads them. It returns the first
 * reason to reject the file, or an empty string when none is found. ExaminePeImage runs
 * Image::Examine, whose steps depend on their order: Headers sets the offsets, alignments and data
 * directories, and Sections builds the sorted section list that every RVA lookup searches. The
 * directory checks that follow then trace pointers through the mapped sections. A failed check
 * throws Refused, which ends the walk and is caught only in ExaminePeImage; PeLayout is a more
 * lenient reader that returns nothing instead of throwing.
 */
#include "check/image/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "check/image/le_bytes.h"
#include "check/image/pe_format.h"

namespace zk::check {
namespace {

using namespace pe;

// Indexed by directory number and used only in the messages Directories builds.
constexpr const char* kDirectoryNames[kDirectoryCount] = {
    "export directory", "import directory", "resource directory", "exception directory", "certificate table",
    "relocation directory", "debug directory", "architecture directory", "global pointer directory",
    "TLS directory", "load configuration directory", "bound import directory", "import address table",
    "delay import directory", "CLR runtime header", "reserved directory"};

// Windows maps at most 96 sections; ordinals are 16-bit.
constexpr std::uint32_t kMostSections = 96, kMostExports = 0x10000, kMostImportedModules = 4096,
                        kMostImportedFunctions = 1 << 20, kMostTlsCallbacks = 4096, kMostNameBytes = 4096;

// Thrown to unwind out of any depth of the checks while carrying the message. ExaminePeImage turns
// it into its return value.
struct Refused {
  std::string why;
};

[[noreturn]] void Refuse(std::string why) { throw Refused{std::move(why)}; }
// Adds the "damaged file:" prefix, which sets malformed-structure messages apart from plain
// refusals such as "not a DLL".
[[noreturn]] void Damaged(const std::string& why) { Refuse("damaged file: " + why); }

std::string Hex(std::uint64_t value) {
  char buf[24];
  // Prints at least eight hex digits, and more for values past 32 bits, such as headers_end.
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(value));
  return buf;
}

// Names from the file are shown in messages as printable ASCII; no % either, so nothing in
// a message looks like a placeholder.
bool Shown(char c) { return c >= 0x20 && c < 0x7F && c != '%'; }

// Zero is excluded. v & (v-1) clears the lowest set bit, so the result is zero only when exactly
// one bit is set.
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Rounds up to a multiple of the alignment; the 64-bit sum cannot wrap for 32-bit inputs. For
// example, 0x1234 with alignment 0x1000 gives 0x2000.
std::uint64_t AlignUp(std::uint64_t v, std::uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }

// One section-table entry as the loader maps it. Sections derives extent and data_len, and it
// zeroes raw_pointer when the section has no file data.
struct Section {
  std::string label;  // "section 2 (.data)"
  std::uint32_t address, raw_size, raw_pointer, characteristics;
  std::uint64_t extent;    // mapped bytes: the virtual size rounded up to the section alignment
  std::uint64_t data_len;  // of which come from the file; the rest reads as zeros
  bool Executable() const { return (characteristics & sec::kExecute) != 0; }
  bool Writable() const { return (characteristics & sec::kWrite) != 0; }
};

// Holds the file and the header values found so far. Each step reads fields that an earlier step
// has validated, so a member is meaningful only after the step that sets it.
class Image {
 public:
  explicit Image(std::span<const std::uint8_t> file) : file_(file) {}

  // Sections needs the alignment, table offset and count that Headers sets. Every later step needs
  // sections_ to be sorted and nonempty, because SectionAt and Outside rely on both.
  void Examine() {
    Headers();
    Sections();
    EntryPoint();
    Directories();
    Exports();
    Imports();
    Tls();
    Relocations();
    LoadConfig();
  }

 private:
  std::span<const std::uint8_t> file_;
  // File offsets of the PE header and the optional header, the optional header's declared size,
  // and the section count; Headers sets all of them.
  std::uint32_t pe_ = 0, optional_ = 0, optional_size_ = 0, section_count_ = 0;
  std::uint32_t image_base_ = 0, section_alignment_ = 0, size_of_image_ = 0, size_of_headers_ = 0;
  std::uint32_t rva_count_ = 0;
  std::vector<Section> sections_;
  // The data directory entries as the headers list them. A slot PeLayout cannot read stays zero,
  // which every check treats as absent.
  struct Dir {
    std::uint32_t rva = 0, size = 0;
  } dirs_[kDirectoryCount];

  // ---- the file ------------------------------------------------------------------------

  // Read where the headers were found to hold the field.
  std::uint16_t File16(std::size_t at) const { return LeBytes(file_).U16(at).value_or(0); }
  // Reads a header field from the file itself, not from the mapped image; a field past the end of
  // the file reads as 0.
  std::uint32_t File32(std::size_t at) const { return LeBytes(file_).U32(at).value_or(0); }

  std::string CutShort(const std::string& inside) const {
    return "damaged file: cut short at " + std::to_string(file_.size()) + " bytes, inside " + inside;
  }

  // ---- the image as mapped ---------------------------------------------------------------

  // The section that maps `rva`; null for the headers, gaps and what lies past the last.
  const Section* SectionAt(std::uint64_t rva) const {
    // Sections rejects overlap and disorder, so sections_ is sorted by address. upper_bound finds
    // the first section that starts after rva, and the one before it is the only candidate.
    auto it = std::upper_bound(sections_.begin(), sections_.end(), rva,
                               [](std::uint64_t r, const Section& s) { return r < s.address; });
    if (it == sections_.begin()) return nullptr;
    --it;
    // An address past the candidate's aligned extent is in a gap or beyond the end. A section at
    // 0x1000 with extent 0x1000 holds 0x1FFF but not 0x2000.
    return rva < it->address + it->extent ? &*it : nullptr;
  }

  // Empty when [rva, rva + size) lies inside one section; else where it lies instead.
  std::string Outside(std::uint64_t rva, std::uint64_t size) const {
    // The messages say which kind of miss occurred. sections_.front() exists because Headers
    // rejects a section count of 0.
    if (rva >= size_of_image_) return "lies outside the image";
    const Section* s = SectionAt(rva);
    if (s == nullptr) {
      return rva < sections_.front().address ? "points into the headers, not into a section"
                                             : "lies outside every section";
    }
    // The 64-bit sum cannot wrap, so an oversized size is reported as running past the section.
    if (rva + size > s->address + s->extent) return "runs past the end of " + s->label;
    return {};
  }

  // The silent form of Outside, used in loops that call Need only on failure, so message text is
  // built only for the bad entry.
  bool Inside(std::uint64_t rva, std::uint64_t size) const {
    const Section* s = SectionAt(rva);
    return s != nullptr && rva + size <= s->address + s->extent;
  }

  // Whether a name at `rva` ends inside its section, within kMostNameBytes.
  bool NameEnds(std::uint64_t rva) const {
    const Section* s = SectionAt(rva);
    if (s == nullptr) return false;
    const std::uint64_t offset = rva - s->address;
    // Looks at most kMostNameBytes ahead, and never past the section's mapped end.
    const std::uint64_t room = std::min<std::uint64_t>(s->extent - offset, kMostNameBytes);
    const std::uint64_t in_file = offset < s->data_len ? std::min(room, s->data_len - offset) : 0;
    // A name ends at a NUL in the file data, or where the zero-filled tail past data_len begins
    // before the limit. A name still running at the section end or at the limit does not end.
    return (in_file > 0 && std::memchr(file_.data() + s->raw_pointer + offset, 0, in_file) != nullptr) ||
           in_file < room;
  }

  // `what` (a field holding `rva`) must address `size` bytes inside one section.
  void Need(const std::string& what, std::uint64_t rva, std::uint64_t size) const {
    if (const std::string where = Outside(rva, size); !where.empty()) {
      // The size is shown only when it is more than a single field, as in "(0x00003000, 40
      // bytes)".
      Damaged(what + " (" + Hex(rva) + (size > 4 ? ", " + std::to_string(size) + " bytes" : "") + ") " + where);
    }
  }

  // The same for a field holding an address (image base included) rather than an RVA.
  std::uint32_t NeedVa(const std::string& what, std::uint32_t va, std::uint64_t size) const {
    // Checked before the subtraction, so the unsigned rva cannot wrap around to a small value.
    if (va < image_base_) Damaged(what + " (" + Hex(va) + ") lies outside the image");
    const std::uint32_t rva = va - image_base_;
    if (const std::string where = Outside(rva, size); !where.empty()) {
      Damaged(what + " (" + Hex(va) + ") " + where);
    }
    return rva;
  }

  // Reads the way the mapped image would: bytes past a section's file data, and any address
  // outside a section, read as 0. This serves callers that have already checked the range.
  std::uint8_t Byte(std::uint64_t rva) const {
    const Section* s = SectionAt(rva);
    if (s == nullptr) return 0;
    const std::uint64_t offset = rva - s->address;
    return offset < s->data_len ? file_[s->raw_pointer + offset] : 0;
  }
  // Built byte by byte, so a value that straddles the end of the file data gets zeros for the
  // missing part.
  std::uint16_t U16(std::uint64_t rva) const { return static_cast<std::uint16_t>(Byte(rva) | Byte(rva + 1) << 8); }
  std::uint32_t U32(std::uint64_t rva) const { return U16(rva) | static_cast<std::uint32_t>(U16(rva + 2)) << 16; }

  // A NUL-terminated name at `rva`, ending inside its section; returned for messages.
  std::string NeedName(const std::string& what, std::uint32_t rva) const {
    // Need guarantees that SectionAt finds a section, so s is not null below.
    Need(what, rva, 1);
    const Section* s = SectionAt(rva);
    const std::uint64_t offset = rva - s->address;
    const std::uint64_t room = std::min<std::uint64_t>(s->address + s->extent - rva, kMostNameBytes);
    const std::uint64_t in_file = offset < s->data_len ? std::min(room, s->data_len - offset) : 0;
    const std::uint8_t* begin = in_file > 0 ? file_.data() + s->raw_pointer + offset : nullptr;
    const void* nul = in_file > 0 ? std::memchr(begin, 0, in_file) : nullptr;
    std::size_t length;
    if (nul != nullptr) {
      length = static_cast<const std::uint8_t*>(nul) - begin;
    } else if (in_file < room) {
      length = in_file;  // the zeros after the section's file data end it
    } else {
      Damaged(what + " (" + Hex(rva) + ") is not ended by a NUL " +
              (room < kMostNameBytes ? "inside " + s->label : "within " + std::to_string(kMostNameBytes) + " bytes"));
    }
    std::string name;
    // The returned copy is cut to 64 characters, with unprintable bytes replaced by '?'; it serves
    // messages only.
    for (std::size_t i = 0; i < length && i < 64; ++i) {
      const char c = static_cast<char>(begin[i]);
      name += Shown(c) ? c : '?';
    }
    return name;
  }

  // ---- headers ---------------------------------------------------------------------------

  void Headers() {
    const std::size_t size = file_.size();
    // Checked before anything else, so an oversized file is never walked.
    if (size > kMostDllBytes) {
      Refuse("is larger than " + std::to_string(kMostDllBytes >> 20) +
             " MiB, far more than any zelvankor DLL (about 55 KB); not examined");
    }
    if (size == 0) Refuse("is empty (0 bytes), not a DLL");
    // A file that is not even an MZ image gets a plain "not a DLL" rather than a damage report.
    if (size < 2 || file_[0] != 'M' || file_[1] != 'Z') {
      Refuse("not a DLL: it does not start with an executable header (MZ)");
    }
    if (size < mz::kSize) Refuse(CutShort("its MZ header (64 bytes)"));
    pe_ = File32(mz::kLfanew);
    const char* const no_pe = "not a DLL: no PE header after the MZ header (an MS-DOS program or a damaged file)";
    // An e_lfanew of 0, or one with the top bit set, is treated as no PE header at all.
    if (pe_ == 0 || pe_ >= 0x80000000u) Refuse(no_pe);
    if (pe_ >= size) {
      Refuse("not a DLL, or cut short: the MZ header's e_lfanew (" + Hex(pe_) +
             ") points past the end of the file (" + std::to_string(size) + " bytes)");
    }
    // pe_ < size holds here, so the checks use size - pe_, which cannot wrap, rather than pe_ + n.
    if (size - pe_ < 4) Refuse(CutShort("its PE signature"));
    if (File32(pe_) != kPeSignature) Refuse(no_pe);
    if (size - pe_ < coff::kEnd) Refuse(CutShort("its PE file header"));
    const std::uint16_t machine = File16(pe_ + coff::kMachine);
    if (machine == coff::kAmd64) {
      Refuse("is a 64-bit (x86-64) module; only 32-bit x86 DLLs can be checked, as the terminal loads only those");
    }
    if (machine != coff::kI386) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "is built for another processor (machine type 0x%04X), not 32-bit x86",
                    machine);
      Refuse(buf);
    }
    // The optional header follows the 4-byte signature and the 20-byte file header.
    optional_ = pe_ + coff::kEnd;
    if (size - optional_ < 2) Refuse(CutShort("its optional header"));
    if (File16(optional_ + opt::kMagic) != opt::kPe32) Refuse("is not a 32-bit (PE32) image");
    const std::uint16_t characteristics = File16(pe_ + coff::kCharacteristics);
    if ((characteristics & coff::kDll) == 0) Refuse("is a program (EXE), not a DLL");
    if ((characteristics & coff::kExecutableImage) == 0) {
      Damaged("the file header's Characteristics (" + Hex(characteristics) +
              ") lack the executable-image flag (0x0002)");
    }

    optional_size_ = File16(pe_ + coff::kOptionalSize);
    // 96 bytes reach the start of the data directories; this is the least the optional header can
    // be.
    if (optional_size_ < opt::kDirectories) {
      Damaged("the file header's SizeOfOptionalHeader (" + std::to_string(optional_size_) +
              ") is too small for a PE32 optional header (at least 96 bytes)");
    }
    // The whole optional header, at its declared size, must lie in the file.
    if (size - optional_ < optional_size_) Refuse(CutShort("its optional header"));
    rva_count_ = File32(optional_ + opt::kRvaCount);
    // Linkers write all 16; with fewer the loader skips the imports the code relies on.
    if (rva_count_ != kDirectoryCount) {
      Damaged("the optional header's NumberOfRvaAndSizes (" + std::to_string(rva_count_) + ") is not 16");
    }
    // 96 + 8*16 = 224 bytes; a smaller optional header cuts the directory table short.
    if (opt::kDirectories + 8 * rva_count_ > optional_size_) {
      Damaged("the file header's SizeOfOptionalHeader (" + std::to_string(optional_size_) + ") leaves no room for " +
              std::to_string(rva_count_) + " data directories");
    }
    section_count_ = File16(pe_ + coff::kSections);
    if (section_count_ == 0) Damaged("the file header's NumberOfSections is 0");
    if (section_count_ > kMostSections) {
      Damaged("the file header's NumberOfSections (" + std::to_string(section_count_) +
              ") is more than 96, the most Windows loads");
    }

    section_alignment_ = File32(optional_ + opt::kSectionAlignment);
    const std::uint32_t file_alignment = File32(optional_ + opt::kFileAlignment);
    if (!PowerOfTwo(section_alignment_)) {
      Damaged("the optional header's SectionAlignment (" + Hex(section_alignment_) + ") is not a power of two");
    }
    if (!PowerOfTwo(file_alignment)) {
      Damaged("the optional header's FileAlignment (" + Hex(file_alignment) + ") is not a power of two");
    }
    // When SectionAlignment is at least a page, FileAlignment must lie in 0x200..0x10000 and not
    // exceed it; below a page the two must be equal. So 0x1000 with 0x200 passes, 0x200 with 0x200
    // passes, and 0x200 with 0x100 fails.
    if (section_alignment_ >= 0x1000 ? file_alignment < 0x200 || file_alignment > 0x10000 ||
                                           file_alignment > section_alignment_
                                     : file_alignment != section_alignment_) {
      Damaged("the optional header's FileAlignment (" + Hex(file_alignment) + ") does not go with its SectionAlignment (" +
              Hex(section_alignment_) + ")");
    }

    image_base_ = File32(optional_ + opt::kImageBase);
    if (image_base_ == 0) Damaged("the optional header's ImageBase is 0");
    // Required because the loader places images on 64 KiB boundaries.
    if (image_base_ % 0x10000 != 0) {
      Damaged("the optional header's ImageBase (" + Hex(image_base_) + ") is not a multiple of 64 KiB");
    }
    size_of_image_ = File32(optional_ + opt::kSizeOfImage);
    // SectionAlignment is already a nonzero power of two here, so the modulo is defined.
    if (size_of_image_ == 0 || size_of_image_ % section_alignment_ != 0) {
      Damaged("the optional header's SizeOfImage (" + Hex(size_of_image_) +
              ") is not a nonzero multiple of SectionAlignment (" + Hex(section_alignment_) + ")");
    }
    // The sum is taken in 64 bits so the check itself cannot wrap.
    if (std::uint64_t{image_base_} + size_of_image_ > 0x100000000) {
      Damaged("the optional header's ImageBase (" + Hex(image_base_) + ") and SizeOfImage (" + Hex(size_of_image_) +
              ") run past 4 GiB");
    }

    // The section table follows the optional header at its declared size, not at a fixed offset.
    const std::uint64_t table = std::uint64_t{optional_} + optional_size_;
    const std::uint64_t headers_end = table + sec::kSize * section_count_;
    if (headers_end > size) Refuse(CutShort("its section table"));
    size_of_headers_ = File32(optional_ + opt::kSizeOfHeaders);
    if (size_of_headers_ < headers_end) {
      Damaged("the optional header's SizeOfHeaders (" + Hex(size_of_headers_) +
              ") is smaller than the headers it holds (" + Hex(headers_end) + ")");
    }
    // The headers are bounded above, so the layout reads every entry.
    const std::optional<PeLayout> layout = PeLayout::Read(file_);
    for (int i = 0; i < kDirectoryCount; ++i) {
      // An entry that PeLayout cannot read leaves its slot zero, which later steps treat as
      // absent.
      if (const auto entry = layout ? layout->Directory(i) : std::nullopt) dirs_[i] = {entry->rva, entry->size};
    }
  }

  void Sections() {
    // Headers has already checked that every 40-byte entry lies in the file, so file_ is indexed
    // directly here.
    const std::size_t table = optional_ + optional_size_;
    for (std::uint32_t i = 0; i < section_count_; ++i) {
      const std::size_t h = table + sec::kSize * i;
      std::string name;
      // A section name is up to 8 bytes and is NUL-padded only when shorter.
      for (std::size_t c = 0; c < 8 && file_[h + c] != 0; ++c) {
        name += Shown(static_cast<char>(file_[h + c])) ? static_cast<char>(file_[h + c]) : '?';
      }
      Section s{"section " + std::to_string(i + 1) + " (" + name + ")", File32(h + sec::kAddress),
                File32(h + sec::kRawSize), File32(h + sec::kRawPointer), File32(h + sec::kCharacteristics), 0, 0};
      const std::uint32_t virtual_size = File32(h + sec::kVirtualSize);
      if (s.address == 0) Damaged(s.label + "'s VirtualAddress is 0");
      if (s.address % section_alignment_ != 0) {
        Damaged(s.label + "'s VirtualAddress (" + Hex(s.address) + ") is not a multiple of SectionAlignment (" +
                Hex(section_alignment_) + ")");
      }
      if (virtual_size == 0 && s.raw_size == 0) Damaged(s.label + " is empty: VirtualSize and SizeOfRawData are 0");
      // A zero VirtualSize falls back to the raw size. VirtualSize 0x1234 with SectionAlignment
      // 0x1000 maps 0x2000 bytes.
      s.extent = AlignUp(virtual_size != 0 ? virtual_size : s.raw_size, section_alignment_);
      // Raw data beyond the mapped extent is never mapped, so only the part inside the extent
      // counts as file data.
      s.data_len = std::min<std::uint64_t>(s.raw_size, s.extent);
      if (s.address + s.extent > size_of_image_) {
        Damaged(s.label + " (" + Hex(s.address) + ", " + Hex(s.extent) + " bytes) runs past SizeOfImage (" +
                Hex(size_of_image_) + ")");
      }
      // The first section is checked against the headers, and each later one against its
      // predecessor. This keeps sections_ strictly ascending, as SectionAt requires.
      if (sections_.empty()) {
        if (s.address < size_of_headers_) {
          Damaged("the optional header's SizeOfHeaders (" + Hex(size_of_headers_) + ") reaches past the first section (" +
                  Hex(s.address) + ")");
        }
        if (size_of_headers_ > file_.size()) {
          Refuse(CutShort("its headers (SizeOfHeaders " + Hex(size_of_headers_) + ")"));
        }
      } else if (s.address < sections_.back().address + sections_.back().extent) {
        Damaged(s.label + " (" + Hex(s.address) + ") overlaps or comes before " + sections_.back().label + " (" +
                Hex(sections_.back().address) + ", " + Hex(sections_.back().extent) + " bytes)");
      }
      if (s.raw_size != 0 && std::uint64_t{s.raw_pointer} + s.raw_size > file_.size()) {
        Damaged(s.label + "'s data in the file (" + Hex(s.raw_pointer) + ", " + Hex(s.raw_size) +
                " bytes) runs past the end of the file (" + std::to_string(file_.size()) +
                " bytes): the file is cut short or the section table damaged");
      }
      // With raw_size 0, data_len is already 0; zeroing the pointer keeps it from pointing
      // anywhere.
      if (s.raw_size == 0) s.raw_pointer = 0;
      sections_.push_back(std::move(s));
    }
  }

  void EntryPoint() const {
    const std::uint32_t entry = File32(optional_ + opt::kEntry);
    // A DLL without an entry point is allowed.
    if (entry == 0) return;
    Need("the optional header's AddressOfEntryPoint", entry, 1);
    // After Need, the section exists, so s is not null.
    if (const Section* s = SectionAt(entry); !s->Executable()) {
      Damaged("the optional header's AddressOfEntryPoint (" + Hex(entry) + ") lies in " + s->label +
              ", which is not executable");
    }
  }

  void Directories() const {
    for (int i = 0; i < kDirectoryCount; ++i) {
      const Dir& d = dirs_[i];
      const std::string what = std::string("the ") + kDirectoryNames[i];
      if (i == kCertificates) {  // a file offset, not an address
        // The certificate table's "rva" is a file offset, so it is checked against the file length
        // and need not be mapped.
        if (d.rva != 0 && std::uint64_t{d.rva} + d.size > file_.size()) {
          Damaged(what + " (file offset " + Hex(d.rva) + ", " + std::to_string(d.size) +
                  " bytes) runs past the end of the file");
        }
        continue;
      }
      if (d.rva == 0) continue;
      // A managed-code header is rejected outright rather than reported as damage.
      if (i == kClr) Refuse("has a CLR runtime header (data directory 14): not a native DLL, or a damaged one");
      // A bound import directory sits in the headers.
      if (i == kBoundImport && std::uint64_t{d.rva} + d.size <= size_of_headers_) continue;
      // A zero size is checked as one byte, so the start must still be mapped.
      Need(what, d.rva, std::max<std::uint32_t>(d.size, 1));
    }
  }

  // ---- exports ---------------------------------------------------------------------------

  void Exports() const {
    const Dir& dir = dirs_[kExport];
    if (dir.rva == 0) return;
    // 40 bytes is the export directory's fixed size; the fields are read at offsets 12 to 36.
    Need("the export directory", dir.rva, 40);
    const std::string what = "the export directory's ";
    const std::uint32_t name = U32(dir.rva + 12), functions = U32(dir.rva + 20), names = U32(dir.rva + 24),
                        function_table = U32(dir.rva + 28), name_table = U32(dir.rva + 32),
                        ordinal_table = U32(dir.rva + 36);
    if (name != 0) NeedName(what + "Name", name);
    if (functions > kMostExports) {
      Damaged(what + "NumberOfFunctions (" + std::to_string(functions) + ") is more than 65536");
    }
    if (names > kMostExports) Damaged(what + "NumberOfNames (" + std::to_string(names) + ") is more than 65536");
    // Multiplied in 64 bits. With the 65536 cap, the table is at most 256 KiB.
    if (functions > 0) Need(what + "AddressOfFunctions", function_table, 4ull * functions);
    if (names > 0) {
      Need(what + "AddressOfNames", name_table, 4ull * names);
      Need(what + "AddressOfNameOrdinals", ordinal_table, 2ull * names);
    }
    for (std::uint32_t i = 0; i < names; ++i) {
      // NameEnds handles the usual case cheaply, and NeedName runs only to throw the message for a
      // bad pointer.
      if (const std::uint32_t rva = U32(name_table + 4ull * i); !NameEnds(rva)) {
        NeedName(what + "name pointer " + std::to_string(i), rva);
      }
      const std::uint16_t ordinal = U16(ordinal_table + 2ull * i);
      // Name ordinals index AddressOfFunctions, so each must be below NumberOfFunctions.
      if (ordinal >= functions) {
        Damaged(what + "name ordinal " + std::to_string(i) + " (" + std::to_string(ordinal) +
                ") is not below NumberOfFunctions (" + std::to_string(functions) + ")");
      }
    }
    for (std::uint32_t i = 0; i < functions; ++i) {
      const std::uint32_t rva = U32(function_table + 4ull * i);
      if (rva == 0) continue;  // an unused ordinal
      const auto field = [&] { return what + "function " + std::to_string(i); };
      // A function RVA inside the export directory's own range is a forwarder string, not code.
      if (rva >= dir.rva && rva - dir.rva < dir.size) {  // forwarded: "MODULE.Name"
        if (NeedName(field() + "'s forwarder", rva).find('.') == std::string::npos) {
          Damaged(field() + "'s forwarder (" + Hex(rva) + ") names no module");
        }
        continue;
      }
      // Code or, legitimately, data: what the tool calls is checked by calling it.
      if (!Inside(rva, 1)) Need(field(), rva, 1);
    }
  }

  // ---- imports ---------------------------------------------------------------------------

  void Imports() const {
    const Dir& dir = dirs_[kImport];
    // Unresolved, the import address table would send the DLL's first call into the void.
    if (dir.rva == 0 && dirs_[kIat].rva != 0) {
      Damaged("the import directory is missing, yet an import address table (" + Hex(dirs_[kIat].rva) + ") is present");
    }
    if (dir.rva == 0) return;
    std::uint32_t total = 0;
    // Descriptors are 20 bytes each and are read until one with a zero Name or FirstThunk ends the
    // list.
    for (std::uint32_t k = 0;; ++k) {
      const std::uint64_t at = dir.rva + 20ull * k;
      if (k == kMostImportedModules) Damaged("the import directory names more than 4096 modules");
      // A failure at the first descriptor says where the directory lies. A failure later means the
      // list ran off its section without an ending entry.
      if (!Outside(at, 20).empty()) {
        Damaged("the import directory (" + Hex(dir.rva) + ") " +
                (k == 0 ? Outside(at, 20) : "has no empty entry to end it inside its section"));
      }
      const std::uint32_t lookup = U32(at), name = U32(at + 12), thunks = U32(at + 16);
      if (name == 0 || thunks == 0) break;  // where the loader stops
      const std::string descriptor = "import " + std::to_string(k);
      const std::string module = NeedName("the import directory's " + descriptor + "'s Name", name);
      const std::string field = "the import directory's " + descriptor + " (" + module + ")'s ";
      // The lookup list (OriginalFirstThunk) is preferred; without it, the names are read from
      // FirstThunk itself.
      const std::uint32_t list = lookup != 0 ? lookup : thunks;
      std::uint32_t count = 0;
      for (;; ++count) {
        // Each step requires the list, up to and including the current entry, to lie in one
        // section; Need throws the message when it does not.
        if (!Inside(list, 4ull * (count + 1))) {
          Need(field + (lookup != 0 ? "OriginalFirstThunk" : "FirstThunk"), list, 4ull * (count + 1));
        }
        const std::uint32_t thunk = U32(list + 4ull * count);
        if (thunk == 0) break;
        if (++total > kMostImportedFunctions) Damaged("the import directory imports more than 1048576 functions");
        // With the top bit set, the entry imports by ordinal and has no name to check.
        if ((thunk & 0x80000000u) != 0) continue;  // by ordinal
        // A name entry is a 2-byte hint followed by a NUL-terminated name, so it needs at least 3
        // bytes and a name that ends from thunk + 2.
        if (!Inside(thunk, 3) || !NameEnds(thunk + 2ull)) {
          Need(field + "thunk " + std::to_string(count), thunk, 3);
          NeedName(field + "thunk " + std::to_string(count) + "'s name", thunk + 2);
        }
      }
      // FirstThunk must hold as many entries as the lookup list, plus its terminating zero,
      // because the loader writes the resolved addresses there.
      Need(field + "FirstThunk", thunks, 4ull * (count + 1));
    }
  }

  // ---- TLS -------------------------------------------------------------------------------

  void Tls() const {
    const Dir& dir = dirs_[kTls];
    if (dir.rva == 0) return;
    // 24 bytes is the size of the 32-bit TLS directory.
    Need("the TLS directory", dir.rva, 24);
    const std::string what = "the TLS directory's ";
    const std::uint32_t start = U32(dir.rva), end = U32(dir.rva + 4), index = U32(dir.rva + 8),
                        callbacks = U32(dir.rva + 12);
    // If both are zero there is no template data. The fields are addresses, so they are checked
    // with NeedVa.
    if (start != 0 || end != 0) {
      if (end < start) {
        Damaged(what + "EndAddressOfRawData (" + Hex(end) + ") comes before its StartAddressOfRawData (" + Hex(start) +
                ")");
      }
      // end >= start holds here, so the subtraction cannot underflow; an empty range is still
      // checked as one byte.
      NeedVa(what + "StartAddressOfRawData", start, std::max<std::uint64_t>(end - start, 1));
    }
    // The loader writes the module's TLS index there.
    if (const Section* s = SectionAt(NeedVa(what + "AddressOfIndex", index, 4)); !s->Writable()) {
      Damaged(what + "AddressOfIndex (" + Hex(index) + ") lies in " + s->label + ", which is not writable");
    }
    if (callbacks == 0) return;
    // The callback array is a zero-terminated list of addresses. Each step rechecks the array up
    // to the current entry.
    for (std::uint32_t i = 0;; ++i) {
      if (i == kMostTlsCallbacks) Damaged(what + "AddressOfCallBacks lists more than 4096 callbacks");
      // NeedVa returns the RVA, so the entry is read from the mapped image.
      const std::uint32_t at = NeedVa(what + "AddressOfCallBacks", callbacks, 4ull * (i + 1));
      const std::uint32_t callback = U32(at + 4ull * i);
      if (callback == 0) break;
      const std::string field = what + "callback " + std::to_string(i);
      if (const Section* s = SectionAt(NeedVa(field, callback, 1)); !s->Executable()) {
        Damaged(field + " (" + Hex(callback) + ") lies in " + s->label + ", which is not executable");
      }
    }
  }

  // ---- relocations -------------------------------------------------------------------------

  void Relocations() const {
    const Dir& dir = dirs_[kRelocations];
    if (dir.rva == 0) return;
    std::uint64_t at = dir.rva;
    const std::uint64_t end = std::uint64_t{dir.rva} + dir.size;
    // Blocks are numbered from 1 in messages. Each block is an 8-byte header (page RVA, then block
    // size) followed by 2-byte entries.
    for (std::uint32_t block = 1; at < end; ++block) {
      const std::string what = "the relocation directory's block " + std::to_string(block);
      if (end - at < 8) {
        Damaged(what + " (at " + Hex(at) + ") is cut off: " + std::to_string(end - at) +
                " bytes left for its 8-byte header");
      }
      const std::uint32_t page = U32(at), size = U32(at + 4);
      // A block's size includes its own header. It must be even to hold whole entries, and it must
      // stay inside the directory so the walk ends.
      if (size < 8 || size % 2 != 0 || size > end - at) {
        Damaged(what + " (at " + Hex(at) + ")'s SizeOfBlock (" + Hex(size) + ") " +
                (size < 8 ? "is smaller than its 8-byte header"
                 : size % 2 != 0 ? "is odd" : "runs past the end of the directory (" + Hex(end) + ")"));
      }
      if (page % 0x1000 != 0 || page >= size_of_image_) {
        Damaged(what + "'s page (" + Hex(page) + ") is " +
                (page % 0x1000 != 0 ? "not on a 4 KiB boundary" : "outside the image"));
      }
      for (std::uint32_t i = 0; i < (size - 8) / 2; ++i) {
        const std::uint16_t entry = U16(at + 8 + 2ull * i);
        // The top 4 bits give the type and the low 12 bits the offset within the page. Types 1 to
        // 3 patch the high half, the low half, or all 32 bits.
        const int type = entry >> 12;
        if (type == 0) continue;  // padding
        if (type > 3) {
          Damaged(what + " (page " + Hex(page) + ")'s entry " + std::to_string(i) + " has type " +
                  std::to_string(type) + ", which the 32-bit x86 loader does not apply");
        }
        const std::uint64_t target = std::uint64_t{page} + (entry & 0xFFF);
        // Type 3 (all 32 bits) patches 4 bytes and the other types 2, and every patched byte must
        // lie in one section.
        if (!Inside(target, type == 3 ? 4 : 2)) {
          Damaged(what + " (page " + Hex(page) + ")'s entry " + std::to_string(i) + " targets " + Hex(target) +
                  ", which " + Outside(target, type == 3 ? 4 : 2));
        }
      }
      // size >= 8 was enforced above, so `at` always advances.
      at += size;
    }
  }

  // ---- load configuration ------------------------------------------------------------------

  // The fields the loader writes through or reads tables from: the security cookie, the
  // safe exception handlers and the control-flow guard's function pointers.
  void LoadConfig() const {
    const Dir& dir = dirs_[kLoadConfig];
    if (dir.rva == 0) return;
    Need("the load configuration directory", dir.rva, 4);
    // The structure's first field states its own size. The smaller of that and the directory size
    // decides which fields exist.
    const std::uint32_t size = std::min(U32(dir.rva), dir.size);
    const auto field = [&](std::uint32_t offset) -> std::optional<std::uint32_t> {
      // A field is read only if the declared size includes it and its bytes are mapped. A zero
      // value counts as unset.
      if (size < offset + 4 || !Outside(dir.rva + std::uint64_t{offset}, 4).empty()) return std::nullopt;
      const std::uint32_t va = U32(dir.rva + std::uint64_t{offset});
      return va != 0 ? std::optional(va) : std::nullopt;
    };
    const std::string what = "the load configuration directory's ";
    if (const auto cookie = field(0x3C)) NeedVa(what + "SecurityCookie", *cookie, 4);
    if (const auto table = field(0x40)) {
      // SEHandlerCount, at 0x44, is used only if the structure reaches past it.
      const std::uint32_t count = size >= 0x48 ? U32(dir.rva + 0x44ull) : 0;
      NeedVa(what + "SEHandlerTable", *table, std::max<std::uint64_t>(4ull * count, 1));
    }
    if (const auto check = field(0x48)) NeedVa(what + "GuardCFCheckFunctionPointer", *check, 4);
    if (const auto dispatch = field(0x4C)) NeedVa(what + "GuardCFDispatchFunctionPointer", *dispatch, 4);
  }
};

}  // namespace

// Makes only the minimal checks: MZ, PE signature, a readable section count and optional-header
// size, and the PE32 magic. Any failure gives nothing rather than a message.
std::optional<PeLayout> PeLayout::Read(std::span<const std::uint8_t> file) {
  const LeBytes bytes(file);
  if (bytes.U16(0) != kMz) return std::nullopt;
  const auto pe = bytes.U32(mz::kLfanew);
  if (!pe || bytes.U32(*pe) != kPeSignature) return std::nullopt;
  // Computed in 64 bits, so a huge e_lfanew cannot wrap.
  const std::uint64_t optional = *pe + std::uint64_t{coff::kEnd};
  const auto sections = bytes.U16(*pe + std::uint64_t{coff::kSections}),
             optional_size = bytes.U16(*pe + std::uint64_t{coff::kOptionalSize});
  if (!sections || !optional_size || bytes.U16(optional + opt::kMagic) != opt::kPe32) return std::nullopt;
  return PeLayout(file, optional, *optional_size, *sections);
}

std::optional<PeLayout::Range> PeLayout::Directory(int index) const {
  const LeBytes bytes(file_);
  const auto count = bytes.U32(optional_ + opt::kRvaCount);
  const std::uint64_t entry = optional_ + opt::kDirectories + 8ull * index;
  // An index beyond NumberOfRvaAndSizes, or an entry past the declared optional header, has no
  // entry to return.
  if (index < 0 || !count || *count <= static_cast<std::uint32_t>(index) || entry + 8 > optional_ + optional_size_) {
    return std::nullopt;
  }
  const auto rva = bytes.U32(entry), size = bytes.U32(entry + 4);
  if (!rva || !size) return std::nullopt;
  return Range{*rva, *size};
}

// Returns the raw file bytes for [rva, rva+length) when they lie in one section's file data. A
// range that reaches into the zero-filled tail or past the section's file data gives nothing.
std::optional<std::span<const std::uint8_t>> PeLayout::FileBytes(std::uint32_t rva, std::uint32_t length) const {
  const LeBytes bytes(file_);
  const std::uint64_t table = optional_ + optional_size_;
  for (std::uint32_t i = 0; i < sections_; ++i) {
    const std::uint64_t header = table + std::uint64_t{sec::kSize} * i;
    const auto address = bytes.U32(header + sec::kAddress), raw_size = bytes.U32(header + sec::kRawSize),
               raw = bytes.U32(header + sec::kRawPointer);
    // An unreadable section-header field ends the search.
    if (!address || !raw_size || !raw) return std::nullopt;
    // Matched against the raw size rather than the virtual size, because only file-backed bytes
    // can be returned.
    if (rva < *address || rva - *address >= *raw_size) continue;
    const std::uint64_t offset = rva - *address;
    if (length > *raw_size - offset) return std::nullopt;
    const auto data = bytes.Sub(*raw + offset, length);
    if (!data) return std::nullopt;
    return data->span();
  }
  return std::nullopt;
}

// An empty string means Examine ran to the end without a refusal.
std::string ExaminePeImage(std::span<const std::uint8_t> file) {
  try {
    Image(file).Examine();
  } catch (const Refused& refused) {
    return refused.why;
  }
  return {};
}

}  // namespace zk::check
