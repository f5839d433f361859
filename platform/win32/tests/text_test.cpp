/*
 * Checks the text layer: conversion between UTF-8 and UTF-16 in both directions, the printf-like
 * wsprintfA, and the last-error code. One table of byte and unit sequences drives both conversion
 * directions; its ill-formed rows serve only the decoding side, since replacement characters
 * cannot be turned back into the original bytes. Buffers are filled with a marker beforehand, so
 * that writes past the permitted count show up. Where an error code is checked, it is first set to
 * a different value, because a code left by an earlier call could otherwise satisfy the check.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "win32/text.h"

namespace {

// This unit appears in no expected result of the table, so finding it after a call means that the
// position was not written.
constexpr WCHAR kFill = 0x5A5A;

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string units;
  // Tells whether the bytes are well-formed UTF-8. It decides both what the strict conversion must
  // return and whether the row takes part in the reverse test.
  bool valid;
};

// The ill-formed rows fix how many U+FFFD come out. A sequence that began correctly but was cut
// counts once: E2 82 gives one. Where the second byte cannot follow the lead, each byte counts by
// itself: E0 80 80 gives three, because E0 needs a second byte from A0 to BF, and ED A0 80 gives
// three, because ED allows only 80 to 9F. Some literals are split, since a hex escape would
// otherwise swallow a following letter such as "e".
const std::vector<Utf8Case>& Utf8Cases() {
  static const std::vector<Utf8Case> cases = {
      {"ascii", "Hello, world", u"Hello, world", true},
      {"two-byte", "Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe", true},
      {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5", true},
      {"four-byte", "a\xF0\x9F\x98\x80z", u"a\U0001F600z", true},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"lone continuation", "a\x80z", u"a\uFFFDz", false},
      {"cut three-byte", "a\xE2\x82", u"a\uFFFD", false},
      {"cut three-byte then ascii", "\xE2\x82z", u"\uFFFDz", false},
      {"overlong two-byte", "\xC0\x80", u"\uFFFD\uFFFD", false},
      {"overlong three-byte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"never a lead byte", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD", false},
      {"cut four-byte", "\xF0\x9F\x98", u"\uFFFD", false},
  };
  return cases;
}

TEST(MultiByteToWideChar, ConvertsTheTableWithNeededExactAndOneShortBuffers) {
  for (const auto& c : Utf8Cases()) {
    SCOPED_TRACE(c.name);
    const int n = int(c.bytes.size());
    const int want = int(c.units.size());
    // A null output with count 0 asks only for the needed size. CP_ACP is expected to decode as
    // UTF-8, whatever the host's locale.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), n, nullptr, 0), want);

    // The vector has one unit more than the call is told about, so an extra terminator or an
    // overrun would land on a marker that is checked.
    std::vector<WCHAR> exact(size_t(want) + 1, kFill);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), n, exact.data(), want), want);
    EXPECT_EQ(std::u16string(exact.data(), size_t(want)), c.units);
    EXPECT_EQ(exact[size_t(want)], kFill);  // nothing beyond the count

    if (want > 1) {  // (one short of a single unit is 0: the measuring call)
      std::vector<WCHAR> shortBuf(size_t(want), kFill);
      SetLastError(0);
      EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), n, shortBuf.data(), want - 1), 0);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
      // A call that fails for lack of room must leave the buffer as it was, with no partial text
      // in it.
      for (WCHAR u : shortBuf) EXPECT_EQ(u, kFill);
    }

    // The strict form refuses exactly the ill-formed rows.
    SetLastError(0);
    const int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), n, nullptr, 0);
    if (c.valid) {
      EXPECT_EQ(strict, want);
    } else {
      EXPECT_EQ(strict, 0);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
  }
}

TEST(MultiByteToWideChar, MinusOneIncludesTheTerminator) {
  // Length -1 means the input ends at its NUL, and the NUL is converted and counted too: "abc"
  // gives 3 + 1 = 4. With an explicit length no terminator is added.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  WCHAR out[4] = {kFill, kFill, kFill, kFill};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, out, 4), 4);
  EXPECT_EQ(std::u16string(out, 4), std::u16string(u"abc\0", 4));
  // The 260-unit buffer of the drawing steps: 259 characters fit, 260 do not.
  const std::string fits(259, 'x'), over(260, 'x');
  std::vector<WCHAR> buf(260);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, fits.c_str(), -1, buf.data(), 260), 260);
  EXPECT_EQ(buf[259], 0);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, over.c_str(), -1, buf.data(), 260), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // An empty string with length -1 is valid and yields just the terminator, whereas an explicit
  // length of 0 is refused as a bad argument.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", -1, buf.data(), 1), 1);
  EXPECT_EQ(buf[0], 0);
}

TEST(MultiByteToWideChar, RefusesBadArguments) {
  WCHAR out[8];
  char same[8] = "abc";
  // Each row spoils one argument of an otherwise valid call. An unknown flag has its own error
  // code; the other rows share ERROR_INVALID_PARAMETER. The "same buffer" row passes one address
  // as input and output, which cannot work because the wider output would overwrite input not yet
  // read.
  const struct {
    const char* name;
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"null input", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 3, out, 8); }, ERROR_INVALID_PARAMETER},
      {"zero length", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 0, out, 8); }, ERROR_INVALID_PARAMETER},
      {"length -2", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", -2, out, 8); }, ERROR_INVALID_PARAMETER},
      {"negative count", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 3, out, -1); }, ERROR_INVALID_PARAMETER},
      {"null output", [&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 8); }, ERROR_INVALID_PARAMETER},
      {"same buffer",
       [&] { return MultiByteToWideChar(CP_ACP, 0, same, 3, reinterpret_cast<WCHAR*>(same), 4); },
       ERROR_INVALID_PARAMETER},
      {"other code page", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, out, 8); }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [&] { return MultiByteToWideChar(CP_ACP, 0x4, "abc", 3, out, 8); }, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(WideCharToMultiByte, ReversesTheValidRowsAndReplacesUnpairedSurrogates) {
  for (const auto& c : Utf8Cases()) {
    // Ill-formed rows are left out because their units hold U+FFFD, which encodes to EF BF BD and
    // not to the bytes the row started from.
    if (!c.valid) continue;
    SCOPED_TRACE(c.name);
    const int want = int(c.bytes.size());
    const int n = int(c.units.size());
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.units.data(), n, nullptr, 0, nullptr, nullptr), want);
    std::string out(size_t(want) + 1, '#');
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, c.units.data(), n, out.data(), want, nullptr, nullptr), want);
    EXPECT_EQ(out.substr(0, size_t(want)), c.bytes);
    EXPECT_EQ(out[size_t(want)], '#');
    // The buffer has the full size but the call is told one byte less, so the last character does
    // not fit. Every valid row has more than one byte, so the count passed never becomes 0, which
    // would turn the call into a measuring one.
    std::string shortBuf(size_t(want), '#');
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.units.data(), n, shortBuf.data(), want - 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(shortBuf, std::string(size_t(want), '#'));
  }

  // An unpaired surrogate becomes U+FFFD, three bytes in UTF-8. A unit after a lone high surrogate
  // must not be swallowed with it: D83D followed by "a" gives EF BF BD and then "a". Two
  // surrogates in the wrong order are two errors, so six bytes.
  const struct {
    const char* name;
    std::u16string units;
    std::string bytes;
  } lone[] = {
      {"high alone", u"a\xD800", "a\xEF\xBF\xBD"},
      {"low alone", u"\xDC00z", "\xEF\xBF\xBDz"},
      {"high then ascii", u"\xD83D" u"a", "\xEF\xBF\xBD" "a"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : lone) {
    SCOPED_TRACE(c.name);
    char out[16];
    const int n = WideCharToMultiByte(CP_UTF8, 0, c.units.data(), int(c.units.size()), out, 16, nullptr, nullptr);
    // A result of 0 or less is turned into an empty string, so a failed conversion shows as a
    // mismatch and not as a huge length.
    EXPECT_EQ(std::string(out, size_t(n > 0 ? n : 0)), c.bytes);
    SetLastError(0);
    // With the strict flag the same input must fail outright, even though the buffer has ample
    // room.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.units.data(), int(c.units.size()), out, 16,
                                  nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(WideCharToMultiByte, MinusOneAndBadArguments) {
  char out[8];
  // U+00E9 takes two bytes, C3 A9, and length -1 adds the terminator, hence 3.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", -1, out, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 3), std::string("\xC3\xA9\0", 3));
  BOOL used = FALSE;
  // The first two rows show that a default character, or a place to report its use, must be null
  // even when the text itself needs no replacement.
  const struct {
    const char* name;
    std::function<int()> call;
  } cases[] = {
      {"default char", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, 8, "?", nullptr); }},
      {"used default", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, out, 8, nullptr, &used); }},
      {"null input", [&] { return WideCharToMultiByte(CP_ACP, 0, nullptr, 1, out, 8, nullptr, nullptr); }},
      {"zero length", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 0, out, 8, nullptr, nullptr); }},
      {"null output", [&] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, nullptr, 8, nullptr, nullptr); }},
      {"other code page", [&] { return WideCharToMultiByte(437, 0, u"a", 1, out, 8, nullptr, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

// The date stamp's formats, always passed six numbers: the unused ones are ignored.
struct StampCase {
  const char* format;
  // Numbers a row leaves out are zero by aggregate initialization, so {mi, s} passes 5, 7, 0, 0,
  // 0, 0 and a two-field format reads just the first two.
  LONG n[6];
  const char* text;
};

std::string Stamp(const StampCase& c) {
  char buf[256];
  const int n = wsprintfA(buf, c.format, c.n[0], c.n[1], c.n[2], c.n[3], c.n[4], c.n[5]);
  // The returned count excludes the terminator, so it must equal the length of the text.
  EXPECT_EQ(n, int(strlen(buf)));
  return buf;
}

TEST(Wsprintf, FormatsTheDateStampLayouts) {
  // 9 March 2007, 14:05:07 and 1 January 2024, 00:00:05.
  const LONG mo = 3, d = 9, y = 2007, h = 14, mi = 5, s = 7;
  // In "%2.2ld" the precision pads with zeros to at least two digits and never cuts: 3 gives "03"
  // while 2007 stays "2007". The rows cover both day and month orders, both separators, and times
  // with and without seconds; the trailing space belongs to the format and must be kept.
  const StampCase cases[] = {
      {"%2.2ld/%2.2ld/%2.2ld ", {mo, d, y}, "03/09/2007 "},
      {"%2.2ld/%2.2ld/%2.2ld ", {d, mo, y}, "09/03/2007 "},
      {"%2.2ld.%2.2ld.%2.2ld ", {mo, d, y}, "03.09.2007 "},
      {"%2.2ld.%2.2ld.%2.2ld ", {d, mo, y}, "09.03.2007 "},
      {"%2.2ld:%2.2ld:%2.2ld ", {h, mi, s}, "14:05:07 "},
      {"%2.2ld:%2.2ld", {h, mi}, "14:05"},
      {"%2.2ld:%2.2ld", {mi, s}, "05:07"},
      {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld:%2.2ld ", {mo, d, y, h, mi, s}, "03/09/2007 14:05:07 "},
      {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld:%2.2ld ", {d, mo, y, h, mi, s}, "09/03/2007 14:05:07 "},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld:%2.2ld ", {mo, d, y, h, mi, s}, "03.09.2007 14:05:07 "},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld:%2.2ld ", {d, mo, y, h, mi, s}, "09.03.2007 14:05:07 "},
      {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", {mo, d, y, h, mi}, "03/09/2007 14:05"},
      {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", {d, mo, y, h, mi}, "09/03/2007 14:05"},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", {mo, d, y, h, mi}, "03.09.2007 14:05"},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", {d, mo, y, h, mi}, "09.03.2007 14:05"},
      {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", {mo, d, y, mi, s}, "03/09/2007 05:07"},
      {"%2.2ld/%2.2ld/%2.2ld %2.2ld:%2.2ld", {d, mo, y, mi, s}, "09/03/2007 05:07"},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", {mo, d, y, mi, s}, "03.09.2007 05:07"},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld", {d, mo, y, mi, s}, "09.03.2007 05:07"},
      // Just after midnight on the first of January.
      {"%2.2ld:%2.2ld", {0, 0}, "00:00"},
      {"%2.2ld.%2.2ld.%2.2ld %2.2ld:%2.2ld:%2.2ld ", {1, 1, 2024, 0, 0, 5}, "01.01.2024 00:00:05 "},
      // More digits than the precision keep them all; the sign comes before the zeros.
      {"%2.2ld|%2.2ld|%2.2ld|%2.2ld", {123456, -3, 0, -2147483647 - 1}, "123456|-03|00|-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Stamp(c), c.text);
  }
}

TEST(Wsprintf, FormatsEachConversion) {
  // Typed null pointers are passed through the variable arguments, so that %s and %ls each get a
  // null of the pointer type they read.
  const WCHAR* wideNull = nullptr;
  const char* narrowNull = nullptr;
  // A few rows need working out. In "%05d" the sign counts towards the width, so -42 becomes
  // "-0042". "%.1s" on C3 A9 prints nothing, because one byte cannot hold the two-byte character,
  // and "%.2ls" on "a" plus a surrogate pair stops after "a". "%q %f %d %" shows the first two as
  // they stand without using up the 5, which therefore reaches %d, and the lone % at the end is
  // printed.
  const struct {
    const char* name;
    std::function<int(char*)> call;
    const char* text;
  } cases[] = {
      {"%d", [](char* b) { return wsprintfA(b, "%d|%d|%d", 0, -1, INT_MIN); }, "0|-1|-2147483648"},
      {"%ld", [](char* b) { return wsprintfA(b, "%ld", LONG(2147483647)); }, "2147483647"},
      {"%lu", [](char* b) { return wsprintfA(b, "%lu|%u", ULONG(4294967295u), 7u); }, "4294967295|7"},
      {"%x", [](char* b) { return wsprintfA(b, "%x|%X|%#x|%08lX", 255u, 255u, 255u, ULONG(0xBEEF)); },
       "ff|FF|0xff|0000BEEF"},
      {"width", [](char* b) { return wsprintfA(b, "[%5d][%-5d][%05d][%3s]", 42, 42, -42, "ab"); },
       "[   42][42   ][-0042][ ab]"},
      {"%s", [](char* b) { return wsprintfA(b, "<%s><%hs><%.2s>", "abc", "def", "ghij"); }, "<abc><def><gh>"},
      {"%s null", [&](char* b) { return wsprintfA(b, "%s|%ls", narrowNull, wideNull); }, "(null)|(null)"},
      {"%ls", [](char* b) { return wsprintfA(b, "%ls|%S", u"Gr\u00FC\u00DFe \U0001F600", u"\u20AC"); },
       "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80|\xE2\x82\xAC"},
      {"%ls unpaired", [](char* b) { return wsprintfA(b, "%ls", u"a\xD800z"); }, "a\xEF\xBF\xBDz"},
      // A precision never splits a character.
      {"precision", [](char* b) { return wsprintfA(b, "%.1s|%.2ls", "\xC3\xA9", u"a\U0001F600"); }, "|a"},
      {"%c", [](char* b) { return wsprintfA(b, "%c%lc%C", 'A', int(u'\u00E9'), int(u'Z')); }, "A\xC3\xA9Z"},
      {"%%", [](char* b) { return wsprintfA(b, "100%% %d%%", 5); }, "100% 5%"},
      // Unknown conversions are shown, and read no argument: the next one still gets its own.
      {"unknown", [](char* b) { return wsprintfA(b, "%q %f %d %", 5); }, "%q %f 5 %"},
      {"empty", [](char* b) { return wsprintfA(b, ""); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // wsprintfA is given no buffer size, so the caller has to provide room for the longest output
    // it can produce.
    char buf[QV_WSPRINTF_MAX];
    const int n = c.call(buf);
    EXPECT_EQ(std::string(buf), c.text);
    // The count is in UTF-8 bytes, also for wide arguments: the euro sign counts as 3.
    EXPECT_EQ(n, int(strlen(c.text)));
  }
}

TEST(Wsprintf, OutputIsBoundedAt1024BytesAndNeverEndsInsideACharacter) {
  // The buffer is twice the limit, so a missing bound would write over a marker inside the vector
  // and be caught by the check of byte 1024.
  std::vector<char> buf(2048, '#');
  const std::string big(4000, 'x');
  // At most 1023 bytes of text are written, which leaves the last of the 1024 for the terminator.
  EXPECT_EQ(wsprintfA(buf.data(), "%s", big.c_str()), 1023);
  EXPECT_EQ(buf[1023], '\0');
  EXPECT_EQ(std::string(buf.data()), std::string(1023, 'x'));
  EXPECT_EQ(buf[1024], '#');

  // A two-byte character that would need bytes 1022 and 1023 is left out whole.
  const std::string edge = std::string(1022, 'y') + "\xC3\xA9" + "tail";
  EXPECT_EQ(wsprintfA(buf.data(), "%s", edge.c_str()), 1022);
  EXPECT_EQ(std::string(buf.data()), std::string(1022, 'y'));
  // After 1021 letters two text bytes remain, but this character needs four, so it is dropped
  // whole and the count stays 1021.
  const std::u16string wide = std::u16string(1021, u'w') + u"\U0001F600";
  EXPECT_EQ(wsprintfA(buf.data(), "%ls", wide.c_str()), 1021);
  // The number is right-aligned in 2000 columns, so the limit falls within the padding: neither
  // the 1 nor the bar is reached, and the last byte kept is a space.
  EXPECT_EQ(wsprintfA(buf.data(), "%2000d|", 1), 1023);
  EXPECT_EQ(buf[1022], ' ');
}

TEST(Wsprintf, NullArgumentsFailWithInvalidParameter) {
  char buf[8];
  SetLastError(0);
  EXPECT_EQ(wsprintfA(nullptr, "%d", 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(wsprintfA(buf, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_BADDB);
  // The starting values differ from the expected ones, so the checks below pass only if the thread
  // really stored its results.
  DWORD seenThere = 1, afterThere = 0;
  std::thread other([&] {
    seenThere = GetLastError();
    SetLastError(ERROR_MORE_DATA);
    afterThere = GetLastError();
  });
  // Joining first makes the thread's writes to the captured variables complete and visible before
  // they are read.
  other.join();
  EXPECT_EQ(seenThere, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(afterThere, DWORD(ERROR_MORE_DATA));
  // The other thread has set its own code in the meantime, and this thread's must have survived
  // it.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BADDB));
}

}  // namespace
