/*
 * Tests InfoDictionary parsing from bytes and from files. It covers string lookup in XML and
 * binary plists, the error kind reported for each refused input, limits on nesting and on shared
 * objects, and checks on the file itself for missing, non-regular and oversized files. Binary
 * inputs come either from a fixed table or from binaryPlist, which lays out hand-encoded objects,
 * then a four-byte offset table, then a 32-byte trailer. Every refusal is observed as an
 * InfoDictionaryException that carries an InfoDictionaryError.
 */
#include "platform/bundle/InfoDictionary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::bundle {
namespace {

namespace fs = std::filesystem;

// Copies the characters of text as bytes; no terminator is added.
std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Unlike the bundle tests' helper, this one adds the DOCTYPE line and line breaks, as a typical
// Info.plist has.
std::string xmlPlist(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)") + std::string(body) + "</plist>\n";
}

// {"CFBundleIdentifier": "com.example.binary", "CFBundleVersion": 7, "Name": "biné"}
// in the binary format, written by another implementation (Python's plistlib);
// "biné" is stored as UTF-16.
const std::vector<std::uint8_t> kBinaryPlist = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x5f, 0x10, 0x12, 0x43,
    0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x49, 0x64, 0x65, 0x6e, 0x74, 0x69, 0x66, 0x69, 0x65, 0x72, 0x5f, 0x10,
    0x0f, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x54, 0x4e, 0x61,
    0x6d, 0x65, 0x5f, 0x10, 0x12, 0x63, 0x6f, 0x6d, 0x2e, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x62, 0x69,
    0x6e, 0x61, 0x72, 0x79, 0x10, 0x07, 0x64, 0x00, 0x62, 0x00, 0x69, 0x00, 0x6e, 0x00, 0xe9, 0x08, 0x0f, 0x24, 0x36,
    0x3b, 0x50, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5b};

// A binary plist of the given objects (already encoded, references of one
// byte), the first being the root.
std::vector<std::uint8_t> binaryPlist(const std::vector<std::vector<std::uint8_t>>& objects) {
  std::vector<std::uint8_t> bytes = bytesOf("bplist00");
  std::vector<std::uint32_t> offsets;
  for (const auto& object : objects) {
    // Offsets count from the start of the file, so the first object sits at 8, right after the
    // eight magic bytes.
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), object.begin(), object.end());
  }
  // The offset table begins where the last object ends.
  const auto table = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t offset : offsets) {
    // Each offset takes four bytes, most significant first, which matches the offset size written
    // into the trailer.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(offset >> shift));
  }
  // Trailer fields that are not set here stay zero.
  std::vector<std::uint8_t> trailer(32, 0);
  trailer[6] = 4;  // offset size
  trailer[7] = 1;  // reference size
  trailer[15] = static_cast<std::uint8_t>(objects.size());
  // The offset table's position fills the last four of the trailer's 32 bytes, most significant
  // byte first.
  for (int i = 0; i < 4; ++i) trailer[28 + i] = static_cast<std::uint8_t>(table >> (24 - 8 * i));
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

// {"a": <container>} where the container's objects follow: object 1 is the
// key "a", object 2 the value.
std::vector<std::uint8_t> binaryDictionaryOf(std::vector<std::vector<std::uint8_t>> valueObjects) {
  // The caller's objects are appended from index 2 on, so references inside them count from there:
  // the first value object is 2 and the next one is 3.
  std::vector<std::vector<std::uint8_t>> objects = {{0xd1, 0x01, 0x02}, {0x51, 'a'}};
  objects.insert(objects.end(), valueObjects.begin(), valueObjects.end());
  return binaryPlist(objects);
}

// Opening tags, then the same number of closing tags; a depth of 2 gives
// <array><array></array></array>.
std::string nestedArrays(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "<array>";
  for (std::size_t i = 0; i < depth; ++i) text += "</array>";
  return text;
}

TEST(InfoDictionaryTest, ReadsStringsFromXmlAndBinaryAndTellsMissingFromNotAString) {
  const auto xml = bytesOf(xmlPlist(R"(<dict>
  <key>CFBundleIdentifier</key><string>com.example.xml</string>
  <key>CFBundleVersion</key><integer>7</integer>
  <key>Name</key><string>bin&#xe9;</string>
  <key>Empty</key><string></string>
</dict>)"));
  // The XML writes é as a character reference, and the binary fixture stores it as UTF-16; both
  // must come out as the same two UTF-8 bytes.
  const InfoDictionary fromXml = InfoDictionary::fromBytes(xml);
  const InfoDictionary fromBinary = InfoDictionary::fromBytes(kBinaryPlist);

  EXPECT_EQ(fromXml.string("CFBundleIdentifier"), "com.example.xml");
  EXPECT_EQ(fromBinary.string("CFBundleIdentifier"), "com.example.binary");
  for (const InfoDictionary* dictionary : {&fromXml, &fromBinary}) {
    EXPECT_EQ(dictionary->string("Name"), "bin\xc3\xa9");
    EXPECT_TRUE(dictionary->contains("CFBundleVersion"));
    EXPECT_EQ(dictionary->string("CFBundleVersion"), std::nullopt) << "an integer is not a string";
    // For an absent key, contains and string agree. CFBundleVersion shows where they differ: the
    // key is present, but its value is not a string.
    EXPECT_FALSE(dictionary->contains("CFBundleShortVersionString"));
    EXPECT_EQ(dictionary->string("CFBundleShortVersionString"), std::nullopt);
  }
  // An empty string element still yields a value, an empty string, not nullopt.
  EXPECT_EQ(fromXml.string("Empty"), "");
}

TEST(InfoDictionaryTest, RefusesBytesThatAreNotADictionaryPlist) {
  // Shortened from the end, where the trailer lies.
  std::vector<std::uint8_t> truncatedBinary(kBinaryPlist.begin(), kBinaryPlist.end() - 20);
  std::vector<std::uint8_t> corruptTrailer = kBinaryPlist;
  corruptTrailer[corruptTrailer.size() - 1] = 0xff;  // offset table beyond the data
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    InfoDictionaryError expected;
  };
  // Every case must throw. malformed covers anything that doesn't parse; notADictionary covers a
  // well-formed plist whose root is an array or a string, in either format.
  const std::vector<Case> cases = {
      {"empty", {}, InfoDictionaryError::malformed},
      {"text", bytesOf("CFBundleIdentifier = com.example"), InfoDictionaryError::malformed},
      {"binary magic then junk", bytesOf("bplist00\x01\x02\x03garbage"), InfoDictionaryError::malformed},
      {"truncated binary", truncatedBinary, InfoDictionaryError::malformed},
      {"binary with a corrupt trailer", corruptTrailer, InfoDictionaryError::malformed},
      {"unterminated xml", bytesOf(R"(<?xml version="1.0"?><plist version="1.0"><dict><key>A</key><string>b)"),
       InfoDictionaryError::malformed},
      {"array root", bytesOf(xmlPlist("<array><string>a</string></array>")), InfoDictionaryError::notADictionary},
      {"binary array root", binaryPlist({{0xa0}}), InfoDictionaryError::notADictionary},
      {"string root", bytesOf(xmlPlist("<string>a</string>")), InfoDictionaryError::notADictionary},
      // libplist aborts the process on a key holding a NUL character.
      {"binary key holding NUL", binaryPlist({{0xd1, 0x01, 0x02}, {0x53, 'a', 0, 'b'}, {0x51, 'v'}}),
       InfoDictionaryError::malformed},
      {"binary UTF-16 key holding NUL", binaryPlist({{0xd1, 0x01, 0x02}, {0x62, 0, 'a', 0, 0}, {0x51, 'v'}}),
       InfoDictionaryError::malformed},
  };
  // An exception of any other type escapes the try, and gtest reports it as a failure. ADD_FAILURE
  // records an acceptance without stopping the loop, so later cases still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      InfoDictionary::fromBytes(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const InfoDictionaryException& exception) {
      EXPECT_EQ(exception.error(), c.expected);
    }
  }
}

// Shapes that make a recursive or copying parser overflow its stack or
// multiply memory: each is refused before parsing, and shallow ones still pass.
TEST(InfoDictionaryTest, RefusesNestingAndSharingBeyondReasonButReadsOrdinaryNesting) {
  std::vector<std::vector<std::uint8_t>> deepBinary;  // 100000 arrays, each holding the next
  for (std::uint32_t i = 0; i < 100000; ++i) deepBinary.push_back({0xa1, static_cast<std::uint8_t>(3 + i % 200)});
  // Object 2 (the value) is an array holding object 3 twice; 3 holds 4 twice,
  // and so on: 2^40 paths from 41 objects.
  std::vector<std::vector<std::uint8_t>> sharedContainers;
  for (std::uint8_t i = 0; i < 40; ++i) sharedContainers.push_back({0xa2, static_cast<std::uint8_t>(3 + i), static_cast<std::uint8_t>(3 + i)});
  // The leaf that the last array refers to twice; it ends the chain at object 42.
  sharedContainers.push_back({0x08});
  // One string of 300 KB referenced from 250 places: 75 MB once copied.
  std::vector<std::uint8_t> bigString = {0x5f, 0x12, 0x00, 0x04, 0x93, 0xe0};  // ASCII, 300000 bytes
  // Appends the string's 300000 characters after its header bytes.
  bigString.resize(bigString.size() + 300000, 'x');
  // An array of 250 one-byte references, all to object 3, the big string: 250 × 300000 bytes is
  // the 75 MB the comment gives.
  std::vector<std::uint8_t> manyReferences = {0xaf, 0x10, 250};
  manyReferences.resize(manyReferences.size() + 250, 3);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  // Refusals must be malformed. The accepted cases show the limits are not so tight that ordinary
  // files fail: 20 levels of nesting pass, and so does one string reused as both a key and a
  // value, so reuse alone is not what gets refused. A NUL byte in a value is accepted, unlike the
  // same byte in a key.
  const std::vector<Case> cases = {
      {"xml nested 60000 deep", bytesOf(xmlPlist("<dict><key>a</key>" + nestedArrays(60000) + "</dict>")), false},
      {"xml nested 20 deep", bytesOf(xmlPlist("<dict><key>a</key>" + nestedArrays(20) + "</dict>")), true},
      {"binary nested 100000 deep", binaryDictionaryOf(deepBinary), false},
      {"binary containers shared along 2^40 paths", binaryDictionaryOf(sharedContainers), false},
      {"binary cycle", binaryDictionaryOf({{0xa1, 0x03}, {0xa1, 0x02}}), false},
      {"binary string copied 250 times", binaryDictionaryOf({manyReferences, bigString}), false},
      {"binary strings shared by keys and values", binaryPlist({{0xd2, 0x01, 0x02, 0x02, 0x01}, {0x51, 'a'}, {0x51, 'b'}}), true},
      {"binary value holding NUL", binaryPlist({{0xd1, 0x01, 0x02}, {0x51, 'a'}, {0x53, 'x', 0, 'y'}}), true},
  };
  // Unlike the previous test, acceptance is allowed here; the accepted field decides which outcome
  // is expected.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      InfoDictionary::fromBytes(c.bytes);
      EXPECT_TRUE(c.accepted);
    } catch (const InfoDictionaryException& exception) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(exception.error(), InfoDictionaryError::malformed);
    }
  }
}

class InfoDictionaryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-infodict-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Writes the file directly in directory_, without creating parent directories, and returns its
  // full path for use in a case.
  fs::path write(const std::string& name, std::string_view contents) {
    fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  fs::path directory_;
};

TEST_F(InfoDictionaryFileTest, ReadsAFileAndRefusesWhatIsNotAReadablePlistFile) {
  const fs::path good = write("Info.plist", xmlPlist("<dict><key>CFBundleIdentifier</key><string>a.b</string></dict>"));
  EXPECT_EQ(InfoDictionary::fromFile(good).string("CFBundleIdentifier"), "a.b");

  // An empty file, grown to one byte over InfoDictionary::maximumSize so that only its size can be
  // the reason for refusing it.
  const fs::path huge = write("Huge.plist", "");
  fs::resize_file(huge, InfoDictionary::maximumSize + 1);  // sparse: costs no disk
  // A directory with a plist's name must be refused as unreadable, not as missing.
  fs::create_directory(directory_ / "Directory.plist");
  const fs::path fifo = directory_ / "Fifo.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // must not wait for a writer
  struct Case {
    fs::path path;
    InfoDictionaryError expected;
  };
  // An absent file and an absent parent directory are both missing. A directory and a FIFO are
  // unreadable. The oversized file gives tooLarge rather than malformed, so size is judged before
  // content. Readable bytes that are not a plist give malformed.
  const std::vector<Case> cases = {
      {directory_ / "Missing.plist", InfoDictionaryError::missing},
      {directory_ / "Missing" / "Info.plist", InfoDictionaryError::missing},
      {directory_ / "Directory.plist", InfoDictionaryError::unreadable},
      {fifo, InfoDictionaryError::unreadable},
      {huge, InfoDictionaryError::tooLarge},
      {write("Garbage.plist", "\x7f" "ELF\x02\x01\x01 not a plist"), InfoDictionaryError::malformed},
  };
  for (const Case& c : cases) {
    // Traced by path, so a failing case names its file.
    SCOPED_TRACE(c.path);
    try {
      InfoDictionary::fromFile(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const InfoDictionaryException& exception) {
      EXPECT_EQ(exception.error(), c.expected);
    }
  }
}

}  // namespace
}  // namespace orvane::bundle
