/*
 * Tests how a 32-bit PE image is matched to a host by its entry address and by a text at a fixed
 * offset, and which profile follows from that. Byte buffers built by Image, ProbeImage or MapImage
 * are wrapped in an ImageView, and Identify runs the steps on it in order. The outcome lands in
 * the globals CurrentHostKind and CurrentProfile, which outlive a test, so cases that depend on a
 * fresh start reset them first. Boundary cases shrink the buffer, SizeOfImage or the readable
 * pages by small steps, and the last test runs real Wine programs through the same path.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/memory_standin.h"
#include "startup/host_identification.h"
#include "startup/host_interface.h"

namespace {

constexpr uint32_t kBase = 0x400000;
constexpr uint32_t kNtOffset = 0x80;
const std::string kProbe = "Gridlane08Release.exe";

// Stores the value little-endian whatever the build machine: 0x400000 becomes the bytes 00 00 40
// 00. The offset is not checked, so callers make sure that four bytes fit.
void Put32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get32(const std::vector<uint8_t>& image, size_t offset) {
    uint32_t v = 0;
    // The cast comes before the shift because a uint8_t promotes to int, and a top byte of 0x80 or
    // more shifted by 24 would not fit a signed int.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(image[offset + i]) << (8 * i);
    return v;
}

// The headers the identification reads, in an image of `size` bytes whose SizeOfImage says
// `sizeOfImage` (defaults to the size).
std::vector<uint8_t> Image(uint32_t entryAddress, size_t size = 0x1000, uint32_t sizeOfImage = 0) {
    std::vector<uint8_t> image(size);
    Put32(image, 0x3C, kNtOffset);
    // The field holds an address relative to the base, so the subtraction may wrap: entry 0 is
    // stored as 0xFFC00000, and adding 0x400000 back in 32 bits gives 0 again.
    Put32(image, kNtOffset + 0x28, entryAddress - kBase);
    Put32(image, kNtOffset + 0x50, sizeOfImage ? sizeOfImage : static_cast<uint32_t>(size));
    return image;
}

// The view points into the vector and owns nothing, so the vector must outlive it and must not be
// resized meanwhile.
ImageView View(const std::vector<uint8_t>& image, uint32_t base = kBase) {
    return {image.data(), image.size(), base};
}

// Simulates the worker's order: classify, select for the hosts, probe, resolve.
void Identify(ImageView image) {
    // This stage writes a provisional kind. Only the two supported hosts get their profile before
    // the probe; the last step can still replace both the kind and the profile.
    CurrentHostKind = ClassifyEntry(EntryAddress(image));
    if (CurrentHostKind == HostA || CurrentHostKind == HostB) SelectHostProfile(CurrentHostKind);
    ResolveAfterProbe(GridlaneProbe(image));
}

// The generic profile has all four addresses zero, so a value left over from a host profile shows
// up here.
void ExpectGeneric(const HostProfile& p) {
    EXPECT_STREQ(p.Caption, "KRV - Camera Mod");
    EXPECT_STREQ(p.Message, "This .exe is not supported.");
    EXPECT_EQ(p.ClockRoutine, 0u);
    EXPECT_EQ(p.TickRoutine, 0u);
    EXPECT_EQ(p.CameraRoutine, 0u);
    EXPECT_EQ(p.RedirectSite, 0u);
}

void ExpectHostB(const HostProfile& p) {
    EXPECT_STREQ(p.Caption, "KRVTX - Camera Mod");
    EXPECT_STREQ(p.Message,
                 "This .exe is not supported.\nPlease use v1.3 Tessel brask.exe (5,75 MB "
                 "(6.029.312 bytes).");
    EXPECT_EQ(p.ClockRoutine, 0x6E8DE0u);
    EXPECT_EQ(p.TickRoutine, 0x47D3C0u);
    EXPECT_EQ(p.CameraRoutine, 0x6CF0A0u);
    // Host B has the three routines but no redirect site; of the profiles checked here only host
    // A's has one.
    EXPECT_EQ(p.RedirectSite, 0u);
}

void ExpectHostA(const HostProfile& p) {
    EXPECT_STREQ(p.Caption, "KRVD - Camera Mod");
    EXPECT_STREQ(p.Message,
                 "This .exe is not supported.\nPlease use v1.4 English krvd.exe (6.88 MB / "
                 "7,217,152 bytes).");
    EXPECT_EQ(p.ClockRoutine, 0x75CF60u);
    EXPECT_EQ(p.TickRoutine, 0x492D80u);
    EXPECT_EQ(p.CameraRoutine, 0x71B430u);
    EXPECT_EQ(p.RedirectSite, 0x492353u);
}

// Besides the four known entries, the table holds direct neighbours such as 0x7C4041 and 0x87E925,
// which shows that the match is exact and not by range.
TEST(Identification, FingerprintTable) {
    struct Case {
        uint32_t entry;
        HostKind kind;
    } cases[] = {
        {0x7C4040, HostB},
        {0x87E926, HostA},
        {0x75BCC7, KnownUnsupported1},
        {0x670CB5, KnownUnsupported2},
        {0x7C4041, NotIdentified},
        {0x87E925, NotIdentified},
        {0x401000, NotIdentified},
        {0, NotIdentified},
        {0xFFFFFFFF, NotIdentified},
    };
    for (const Case& c : cases) {
        auto image = Image(c.entry);
        EXPECT_EQ(EntryAddress(View(image)), c.entry);
        EXPECT_EQ(ClassifyEntry(EntryAddress(View(image))), c.kind) << std::hex << c.entry;
    }
}

TEST(Identification, EntryAddressIsBasePlusEntryPointIn32Bits) {
    auto image = Image(kBase);
    Put32(image, kNtOffset + 0x28, 0x30000);
    // 0xFFFF0000 + 0x30000 is 0x100020000, of which the low 32 bits, 0x20000, remain.
    EXPECT_EQ(EntryAddress(View(image, 0xFFFF0000)), 0x20000u);
    // The signatures are not looked at: a zeroed header still has e_lfanew 0.
    std::vector<uint8_t> bare(0x100);
    // With e_lfanew 0 the entry field sits at 0x28 itself, and 0x400000 + 0x3C4040 gives host B's
    // 0x7C4040.
    Put32(bare, 0x28, 0x3C4040);
    EXPECT_EQ(ClassifyEntry(EntryAddress(View(bare))), HostB);
}

TEST(Identification, HeadersOutsideTheViewAreNotIdentified) {
    // Exactly sized heap buffers, so that AddressSanitizer sees any read past them.
    struct Case {
        const char* what;
        size_t size;
        uint32_t ntOffset;
    } cases[] = {
        {"no room for e_lfanew", 0x3F, 0},
        {"empty", 0, 0},
        {"entry field one byte short", kNtOffset + 0x2B, kNtOffset},
        {"entry field just fits, SizeOfImage does not", kNtOffset + 0x2C, kNtOffset},
        {"e_lfanew far outside", 0x1000, 0x7FFFFFF0},
        {"e_lfanew wraps", 0x1000, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(c.size);
        // The ull suffix makes the sum 64 bits wide. For e_lfanew 0xFFFFFFF0 it is 0x10000001C; in
        // 32 bits it would wrap to 0x1C and seem to fit.
        bool entryFits = c.size >= 0x40 && c.size >= c.ntOffset + 0x2Cull;
        if (c.size >= 0x40) Put32(image, 0x3C, c.ntOffset);
        // This condition leaves out the 0x40 check on purpose of the first case: with 0x3F bytes
        // and offset 0, a valid host A entry is written at 0x28, yet it must not be used because
        // e_lfanew cannot be read in full.
        if (c.size >= c.ntOffset + 0x2Cull) Put32(image, c.ntOffset + 0x28, 0x87E926 - kBase);
        ImageView view{c.size ? image.data() : nullptr, c.size, kBase};
        EXPECT_EQ(ClassifyEntry(EntryAddress(view)), entryFits ? HostA : NotIdentified) << c.what;
        EXPECT_FALSE(GridlaneProbe(view)) << c.what;
        Identify(view);
        // Resolution turns a leftover NotIdentified into Unrecognised, while a host A found by its
        // entry stays, even where SizeOfImage lies outside the view and the probe cannot run.
        EXPECT_EQ(CurrentHostKind, entryFits ? HostA : Unrecognised) << c.what;
    }
}

// An image reaching past the probe offset; `text` is written at `at` (relative to the offset).
std::vector<uint8_t> ProbeImage(const std::string& text, long at = 0, size_t tail = 0x100) {
    auto image = Image(0x401000, kGridlaneProbeOffset + tail);
    // With `at` -1 the unsigned arithmetic wraps back to tail + 1, the real space left. The copy
    // is clipped to it, so a tail one shorter than the text drops just its last character.
    size_t room = image.size() - kGridlaneProbeOffset - at;
    std::memcpy(image.data() + kGridlaneProbeOffset + at, text.data(), std::min(room, text.size()));
    return image;
}

TEST(Identification, GridlaneProbe) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool match;
    } cases[] = {
        {"at the offset", ProbeImage(kProbe), true},
        {"after a path", ProbeImage("D:\\Games\\Gridlane\\" + kProbe), true},
        {"after a near miss", ProbeImage("Gridlane08" + kProbe), true},
        {"behind a NUL", ProbeImage(std::string("x\0", 2) + kProbe), false},
        {"one byte before the offset", ProbeImage(kProbe, -1), false},
        {"wrong case", ProbeImage("gridlane08release.exe"), false},
        {"cut short", ProbeImage(kProbe.substr(0, kProbe.size() - 1)), false},
        {"ends exactly at the image's end", ProbeImage(kProbe, 0, kProbe.size()), true},
        {"cut by the image's end", ProbeImage(kProbe, 0, kProbe.size() - 1), false},
        {"nothing there", ProbeImage(""), false},
    };
    // Together the cases say that the search starts at the offset, covers the string up to its
    // first NUL, and resumes after a partial match: in "Gridlane08Gridlane08Release.exe" the first
    // ten characters fit and the eleventh does not.
    for (const Case& c : cases) EXPECT_EQ(GridlaneProbe(View(c.image)), c.match) << c.what;
}

TEST(Identification, ProbeStaysInsideSizeOfImageAndTheView) {
    // SizeOfImage ends inside the text: no match even though the bytes go on.
    auto shorter = ProbeImage(kProbe);
    // Ten bytes reach just past "Gridlane08" of the 21-character text. Raising the limit to all 21
    // below makes the same buffer match.
    Put32(shorter, kNtOffset + 0x50, kGridlaneProbeOffset + 10);
    EXPECT_FALSE(GridlaneProbe(View(shorter)));
    Put32(shorter, kNtOffset + 0x50, kGridlaneProbeOffset + static_cast<uint32_t>(kProbe.size()));
    EXPECT_TRUE(GridlaneProbe(View(shorter)));

    // SizeOfImage claims more than the view holds: the view bounds the read (ASan watches).
    auto truncated = ProbeImage(kProbe, 0, kProbe.size());
    Put32(truncated, kNtOffset + 0x50, 0x7FFFFFFF);
    EXPECT_TRUE(GridlaneProbe(View(truncated)));
    // The view loses one byte while SizeOfImage still claims far more, so only the view's size can
    // rule out the match.
    std::vector<uint8_t> cut(truncated.begin(), truncated.end() - 1);
    EXPECT_FALSE(GridlaneProbe(View(cut)));

    // Images that end at or before the offset find nothing.
    for (size_t size : {size_t{0x1000}, size_t{kGridlaneProbeOffset}}) {
        auto small = Image(0x401000, size);
        EXPECT_FALSE(GridlaneProbe(View(small))) << size;
    }
    // Here the buffer does hold the whole text, but SizeOfImage ends exactly at the offset and
    // leaves nothing to search.
    auto claims = Image(0x401000, kGridlaneProbeOffset + 0x100, kGridlaneProbeOffset);
    std::memcpy(claims.data() + kGridlaneProbeOffset, kProbe.data(), kProbe.size());
    EXPECT_FALSE(GridlaneProbe(View(claims)));
}

// An image mapped in real pages, one of which cannot be read (as packed executables have them):
// the probe stops there, and a text that runs into it is no match. The page is really
// inaccessible, so a read of it ends the test with a fault.
TEST(Identification, ProbeStopsAtAPageThatCannotBeRead) {
    constexpr size_t kPage = 0x1000;
    constexpr size_t kTextPage = kGridlaneProbeOffset & ~(kPage - 1);
    constexpr size_t kSize = kTextPage + 4 * kPage;
    void* mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    uint8_t* image = static_cast<uint8_t*>(mapped);
    const auto put32 = [image](size_t at, uint32_t v) { std::memcpy(image + at, &v, 4); };
    put32(0x3C, kNtOffset);
    put32(kNtOffset + 0x28, 0x1000);
    put32(kNtOffset + 0x50, static_cast<uint32_t>(kSize));
    const ImageView view{image, kSize, kBase};
    // Bytes from the probe offset to the next page boundary. `bare` fills exactly that many, so
    // its last character touches the boundary with no NUL between; the probe text has to fit in
    // this space.
    const size_t toPageEnd = kTextPage + kPage - kGridlaneProbeOffset;
    const std::string bare = kProbe + std::string(toPageEnd - kProbe.size(), 'x');
    struct Case {
        const char* what;
        std::string text;   // at the probe offset; the rest of the image is filled with 'x'
        size_t unreadable;  // page index from the text's page
        // A NUL before the unreadable page settles the string, so later pages do not matter.
        // Without one, even a text already complete in readable memory is no match, unlike a
        // string that runs to the image's end.
        bool match;
    } cases[] = {
        {"no NUL before the next page", std::string(toPageEnd, 'x'), 1, false},
        {"the probe text, then no NUL up to the page", bare, 1, false},
        {"the probe text, ended before the page", kProbe + std::string(1, '\0'), 1, true},
        {"the text's own page", kProbe + std::string(1, '\0'), 0, false},
        {"a page further on, NUL before it", bare + std::string(kPage - 1, 'x') + '\0', 2, true},
        {"a page further on, no NUL", bare + std::string(kPage, 'x'), 2, false},
    };
    for (const Case& c : cases) {
        // Fresh mmap pages are zero, and a zero byte would end the string early, so all four pages
        // are filled with 'x' before each case. The fill starts at the text's page and spares the
        // headers.
        std::memset(image + kTextPage, 'x', 4 * kPage);
        std::memcpy(image + kGridlaneProbeOffset, c.text.data(), c.text.size());
        uint8_t* page = image + kTextPage + c.unreadable * kPage;
        ASSERT_EQ(mprotect(page, kPage, PROT_NONE), 0);
        // mprotect makes a stray read fault, while this call marks the same page as unreadable for
        // the probe. The check below is an EXPECT, so after a mismatch the mark is still cleared
        // and the page made writable again for the next fill.
        ScriptUnreadable(page, kPage);
        EXPECT_EQ(GridlaneProbe(view), c.match) << c.what;
        ClearUnreadable();
        ASSERT_EQ(mprotect(page, kPage, PROT_READ | PROT_WRITE), 0);
    }
    // Unmarked, the same bytes are found as before.
    std::memcpy(image + kGridlaneProbeOffset, bare.data(), bare.size());
    // These are the bytes of the last case, still without a NUL, so the mark alone made the
    // difference there.
    EXPECT_TRUE(GridlaneProbe(view));
    munmap(mapped, kSize);
}

TEST(Identification, SelectHostProfile) {
    SelectHostProfile(HostB);
    ExpectHostB(CurrentProfile);
    SelectHostProfile(HostA);
    ExpectHostA(CurrentProfile);
    for (HostKind k :
         {KnownUnsupported1, KnownUnsupported2, GridlaneExe, Unrecognised, NotIdentified}) {
        // Host A goes first because its four addresses are all nonzero: any field the second
        // selection failed to reset would be caught.
        SelectHostProfile(HostA);
        SelectHostProfile(k);
        ExpectGeneric(CurrentProfile);
    }
}

TEST(Identification, ResolutionAfterTheProbe) {
    struct Case {
        uint32_t entry;
        bool probeText;
        HostKind final;
        void (*profile)(const HostProfile&);
    } cases[] = {
        {0x7C4040, false, HostB, ExpectHostB},
        {0x87E926, false, HostA, ExpectHostA},
        {0x75BCC7, false, KnownUnsupported1, ExpectGeneric},
        {0x670CB5, false, KnownUnsupported2, ExpectGeneric},
        {0x401000, false, Unrecognised, ExpectGeneric},
        {0x7C4040, true, GridlaneExe, ExpectGeneric},
        {0x87E926, true, GridlaneExe, ExpectGeneric},
        {0x75BCC7, true, GridlaneExe, ExpectGeneric},
        {0x670CB5, true, GridlaneExe, ExpectGeneric},
        {0x401000, true, GridlaneExe, ExpectGeneric},
    };
    for (const Case& c : cases) {
        auto image = ProbeImage(c.probeText ? "C:\\" + kProbe : "krvd.exe");
        // ProbeImage fixes the entry at 0x401000, so the case's own entry is written over it
        // afterwards.
        Put32(image, kNtOffset + 0x28, c.entry - kBase);
        CurrentHostKind = NotIdentified;
        SelectHostProfile(NotIdentified);
        Identify(View(image));
        SCOPED_TRACE(testing::Message() << std::hex << c.entry << " probe " << c.probeText);
        // With host A or B and the probe text present, Identify has already selected the host's
        // profile, so these rows check that the probe's result wins over the entry and brings the
        // generic profile back.
        EXPECT_EQ(CurrentHostKind, c.final);
        c.profile(CurrentProfile);
    }
}

TEST(Identification, ViewOfLoadedImage) {
    auto image = Image(0x87E926, 0x2000, 0x1800);
    ImageView view = ViewOfLoadedImage(image.data());
    EXPECT_EQ(view.bytes, image.data());
    // Only a pointer is passed in, so the size has to come from the headers: 0x1800, not the
    // buffer's 0x2000. The base is the low 32 bits of the buffer's address.
    EXPECT_EQ(view.size, 0x1800u);
    EXPECT_EQ(view.base, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.data())));
}

// Lays a PE file out as the loader maps it: headers, then each section at its address.
std::vector<uint8_t> MapImage(const std::vector<uint8_t>& file, uint32_t& imageBase) {
    uint32_t nt = Get32(file, 0x3C);
    uint32_t sizeOfImage = Get32(file, nt + 0x50);
    uint32_t sizeOfHeaders = Get32(file, nt + 0x54);
    imageBase = Get32(file, nt + 0x34);
    uint16_t sections = static_cast<uint16_t>(file[nt + 6] | file[nt + 7] << 8);
    uint16_t optionalSize = static_cast<uint16_t>(file[nt + 0x14] | file[nt + 0x15] << 8);
    // Starts zeroed, so whatever no section's file data covers stays zero, as in a loaded image.
    std::vector<uint8_t> mapped(sizeOfImage);
    std::memcpy(mapped.data(), file.data(),
                std::min<size_t>({sizeOfHeaders, file.size(), mapped.size()}));
    // The section table follows the 4-byte signature, the 20-byte file header (0x18 together) and
    // the optional header, with 40 bytes per entry. With nt 0x80 and an optional header of 0xE0 it
    // starts at 0x178.
    for (uint32_t s = 0, at = nt + 0x18 + optionalSize; s < sections; ++s, at += 40) {
        uint32_t address = Get32(file, at + 12);
        uint32_t virtualSize = Get32(file, at + 8);
        uint32_t raw = Get32(file, at + 16);
        uint32_t pointer = Get32(file, at + 20);
        // Skipping these sections also keeps the two unsigned subtractions below from wrapping.
        if (pointer >= file.size() || address >= mapped.size()) continue;
        // Raw data is padded in the file: a virtual size of 0x123 with 0x200 raw bytes copies
        // 0x123. A virtual size of 0 falls back to the raw size.
        size_t n = virtualSize ? std::min(raw, virtualSize) : raw;
        n = std::min({n, file.size() - pointer, mapped.size() - address});
        std::memcpy(mapped.data() + address, file.data() + pointer, n);
    }
    return mapped;
}

TEST(Identification, WineExecutablesAreUnrecognised) {
    const std::filesystem::path dir = "/usr/lib/i386-linux-gnu/wine/i386-windows";
    // A missing directory fails the test instead of skipping it, so wine32 is a requirement for
    // running it.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " (from wine32) is missing";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".exe") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        ASSERT_GE(file.size(), 0x200u) << entry.path();
        uint32_t imageBase = 0;
        std::vector<uint8_t> mapped = MapImage(file, imageBase);
        SCOPED_TRACE(entry.path().filename().string());
        CurrentHostKind = NotIdentified;
        SelectHostProfile(NotIdentified);
        Identify({mapped.data(), mapped.size(), imageBase});
        EXPECT_EQ(CurrentHostKind, Unrecognised);
        ExpectGeneric(CurrentProfile);
        // The file's own bytes, bounded by SizeOfImage or the file, come out the same.
        CurrentHostKind = NotIdentified;
        // In file layout the probe offset generally falls on other bytes than in the mapped image,
        // so this is a second, independent search that must not match either.
        Identify({file.data(), file.size(), imageBase});
        EXPECT_EQ(CurrentHostKind, Unrecognised);
        ++seen;
    }
    // Guards against a pass without evidence, when the directory exists but holds few or no .exe
    // files.
    EXPECT_GT(seen, 50);
}

}  // namespace
