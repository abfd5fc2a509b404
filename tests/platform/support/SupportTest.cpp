#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "platform/support/Hex.h"
#include "platform/support/Uuid.h"

namespace orvane::support {
namespace {

TEST(LowerHexTest, WritesTwoLowerCaseDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(lowerHex(bytes), "000fa0ff");
  EXPECT_EQ(lowerHex({}), "");
}

TEST(UuidTest, RandomIsVersionFourLowerCaseAndFresh) {
  // Shape: 8-4-4-4-12 lower-case hex digits, version 4, RFC 4122 variant.
  const auto hasShape = [](const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      const char c = text[i];
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string text = Uuid::random().lowercaseString();
    EXPECT_TRUE(hasShape(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orvane::support

#include "platform/support/Base64.h"
#include "platform/support/JsonText.h"

namespace orvane::support {
namespace {

TEST(Base64Test, RoundTripsAndRefusesMalformedText) {
  struct Case { std::string bytes; std::string text; };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="},
                        Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="}}) {
    const std::vector<std::uint8_t> raw(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(base64Encode(raw), c.text);
    EXPECT_EQ(base64Decode(c.text), raw);
  }
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

TEST(JsonTextTest, EscapesSlashesAndWritesBytesAsBase64) {
  nlohmann::json doc = {{"path", "a/b"}, {"data", nlohmann::json::binary({1, 2, 3})}, {"n", 1}};
  EXPECT_EQ(encodeJsonText(doc), R"({"data":"AQID","n":1,"path":"a\/b"})");
  EXPECT_EQ(encodeJsonText("é"), "\"é\"");
}

}  // namespace
}  // namespace orvane::support

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "platform/support/Utf8.h"

namespace orvane::support {
namespace {

TEST(Utf8Test, KeepsWellFormedTextAndReplacesEachIllFormedSubsequence) {
  struct Case { std::string_view bytes; std::string_view text; };
  const Case cases[] = {
      {"", ""},
      {"/usr/bin/\xc3\xa9", "/usr/bin/\xc3\xa9"},                   // two-byte sequence kept
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},                           // a byte that never starts one
      {"\xe2\x82", "\xef\xbf\xbd"},                                 // truncated at the end: one U+FFFD
      {"\xe2\x82-", "\xef\xbf\xbd-"},                               // truncated before ASCII
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                     // overlong form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},     // surrogate
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},  // NUL is text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text) << testing::PrintToString(std::string(c.bytes));
  }
}

// ICU, which the decoding once used, is the reference: every one- and
// two-byte string, and every lead and second byte followed by bytes at the
// edges of the continuation range (so every sequence length, truncation and
// bound of the second byte's range is met).
TEST(Utf8Test, ReplacesLikeIcuOverEveryLeadAndSecondByte) {
  const auto reference = [](const std::string& bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
  };
  const unsigned char edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xf4, 0xff};
  int mismatches = 0;
  const auto check = [&](const std::string& bytes) {
    if (decodeUtf8Lossy(bytes) != reference(bytes) && ++mismatches <= 5) {
      ADD_FAILURE() << testing::PrintToString(bytes);
    }
  };
  for (int lead = 0; lead < 256; ++lead) {
    check(std::string(1, static_cast<char>(lead)));
    for (int second = 0; second < 256; ++second) {
      const std::string two{static_cast<char>(lead), static_cast<char>(second)};
      check(two);
      if (lead < 0xc0) continue;
      for (unsigned char third : edges) {
        check(two + static_cast<char>(third));
        if (lead < 0xf0) continue;
        for (unsigned char fourth : edges) check(two + static_cast<char>(third) + static_cast<char>(fourth) + "z");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace orvane::support

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/support/SignalFreeWrite.h"

namespace orvane::support {
namespace {

// Either write to a pipe without reader, with SIGPIPE at its default (which would
// end the test): EPIPE, the thread's mask as it was, and no SIGPIPE of the
// write's left pending, while one pending before stays pending.
TEST(SignalFreeWriteTest, AClosedReaderGivesEpipeAndLeavesSignalsAsTheyWere) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  const auto isPending = [] {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  };
  const auto isBlocked = [] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
  };

  struct Write {
    const char* name;
    ssize_t (*write)(int, const void*, std::size_t);
  };
  for (const Write& write : {Write{"writeWithoutSigpipe", writeWithoutSigpipe},
                             Write{"writeAtOnceWithoutSigpipe", writeAtOnceWithoutSigpipe}}) {
    for (const bool pendingBefore : {false, true}) {
      SCOPED_TRACE(write.name);
      SCOPED_TRACE(pendingBefore ? "a SIGPIPE pending before" : "nothing pending before");
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      ::close(ends[0]);
      if (pendingBefore) {
        pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        pthread_kill(pthread_self(), SIGPIPE);
      }

      errno = 0;
      EXPECT_EQ(write.write(ends[1], "x", 1), -1);
      EXPECT_EQ(errno, EPIPE);
      EXPECT_EQ(isBlocked(), pendingBefore) << "the thread's mask changed";
      EXPECT_EQ(isPending(), pendingBefore);

      if (pendingBefore) {
        const timespec noWait{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &noWait);
        pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
      }
      ::close(ends[1]);
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace orvane::support
