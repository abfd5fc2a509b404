// Keyed archives: every value kind survives the wire, and hostile archives
// are refused without leaking the descriptors that came with them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ipc/detail/Archive.h"
#include "platform/ipc/detail/Message.h"
#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

// One value of every kind the coder offers.
class Sample final : public Archivable {
 public:
  // The name matched against "$class" in archives; the refusal rows use "Sample" to reach this
  // class.
  static constexpr std::string_view kClassName = "Sample";

  std::int64_t integer = 0;
  bool flag = false;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<Clock::time_point> date;
  std::shared_ptr<const TestText> nested;
  std::shared_ptr<const ListenerEndpoint> endpoint;
  std::shared_ptr<const ListenerEndpoint> spare;

  std::string_view archiveClassName() const override { return kClassName; }
  // Optional fields are written only when set, so unset ones leave no key. Object fields are
  // written even when null, as spare is in the round-trip test.
  void encode(Coder& coder) const override {
    coder.encodeInteger("integer", integer);
    coder.encodeBool("flag", flag);
    if (text) coder.encodeString("text", *text);
    if (bytes) coder.encodeBytes("bytes", *bytes);
    if (date) coder.encodeDate("date", *date);
    coder.encodeObject("nested", nested);
    coder.encodeObject("endpoint", endpoint);
    coder.encodeObject("spare", spare);
  }
  // Every key is read even when it is absent; the missing-keys test shows absent keys come back as
  // 0, false and empty.
  static std::shared_ptr<const Sample> decode(Decoder& decoder) {
    auto sample = std::make_shared<Sample>();
    sample->integer = decoder.decodeInteger("integer");
    sample->flag = decoder.decodeBool("flag");
    sample->text = decoder.decodeString("text");
    sample->bytes = decoder.decodeBytes("bytes");
    sample->date = decoder.decodeDate("date");
    sample->nested = decoder.decodeObject<TestText>("nested");
    sample->endpoint = decoder.decodeObject<ListenerEndpoint>("endpoint");
    sample->spare = decoder.decodeObject<ListenerEndpoint>("spare");
    return sample;
  }
};

// The inode identifies the socket itself, so a received descriptor with a different number can
// still be matched to it.
ino_t inode(int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  return status.st_ino;
}

// True when the other end of the descriptor's pair has been closed.
bool peerClosed(int fd) {
  char byte;
  // A non-blocking recv returns 0 only at end of stream. While the peer is open and silent it
  // returns -1, so the result is false.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ArchiveTest, EveryValueKindSurvivesTheWire) {
  auto [endpointSocket, endpointPeer] = detail::makeSocketPair();
  const ino_t endpointInode = inode(endpointSocket.get());
  auto sample = std::make_shared<Sample>();
  // Probes the extremes: the smallest int64, bytes including 0 and 0xff, and text with non-ASCII
  // characters and quotes.
  sample->integer = std::numeric_limits<std::int64_t>::min();
  sample->flag = true;
  sample->text = "grüße / \"quoted\"";
  sample->bytes = std::vector<std::uint8_t>{0, 1, 0xfe, 0xff};
  sample->date = Clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  sample->nested = std::make_shared<TestText>("inner");
  sample->endpoint = std::make_shared<ListenerEndpoint>(std::move(endpointSocket));

  // The endpoint's socket travels outside the bytes as the packet's one descriptor; sequence 7,
  // the selector and wantsReply are checked next.
  auto packet = detail::encodeInvocation(7, "take:", {sample}, false);
  ASSERT_EQ(packet.descriptors.size(), 1u);
  const auto message = detail::parseMessage(packet.bytes);
  ASSERT_TRUE(message);
  const auto& invocation = std::get<detail::IncomingInvocation>(*message);
  EXPECT_EQ(invocation.sequence, 7u);
  EXPECT_EQ(invocation.selector, "take:");
  EXPECT_FALSE(invocation.wantsReply);

  // The reader takes the descriptors; ListenerEndpoint values claim them by index.
  detail::ArchiveReader reader(std::move(packet.descriptors));
  // Only Sample is allowed for the single argument.
  const auto values = reader.decodeList(invocation.arguments, {ValueClasses::of<Sample>()});
  ASSERT_TRUE(values);
  const auto decoded = valueAs<Sample>(values->at(0));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->integer, sample->integer);
  EXPECT_TRUE(decoded->flag);
  EXPECT_EQ(decoded->text, sample->text);
  EXPECT_EQ(decoded->bytes, sample->bytes);
  ASSERT_TRUE(decoded->date);
  EXPECT_LE(std::chrono::abs(*decoded->date - *sample->date), std::chrono::microseconds(1));
  ASSERT_TRUE(decoded->nested);
  EXPECT_EQ(decoded->nested->text(), "inner");
  ASSERT_TRUE(decoded->endpoint);
  // The decoded endpoint holds a different descriptor number for the same socket, so the sender's
  // endpoint keeps its own.
  EXPECT_NE(decoded->endpoint->descriptor(), sample->endpoint->descriptor());
  EXPECT_EQ(inode(decoded->endpoint->descriptor()), endpointInode);
  // spare was never set and decodes as null.
  EXPECT_FALSE(decoded->spare);
}

TEST(ArchiveTest, MissingKeysReadAsZeroFalseAndNone) {
  detail::ArchiveReader reader({});
  // An archive holding only a class name, read with no descriptors.
  const auto value = reader.decodeValue(json{{"$class", "Sample"}}, ValueClasses::of<Sample>());
  ASSERT_TRUE(value);
  const auto sample = valueAs<Sample>(*value);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->integer, 0);
  EXPECT_FALSE(sample->flag);
  EXPECT_FALSE(sample->text || sample->bytes || sample->date || sample->nested || sample->endpoint);
}

struct RefusalCase {
  const char* name;
  // Lets gtest print a row by its name.
  friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
  json archive;
  int socketDescriptors = 0;  // socket pair ends travelling with the archive
  bool pipeDescriptor = false;  // a pipe end travelling after them
};

class ArchiveRefusalTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  // Registers TestOther, so NestedClassNotAllowed names a known class that the key still refuses,
  // unlike the ClassUnknown row.
  void SetUp() override { ClassRegistry::shared().add<TestOther>(); }
};

TEST_P(ArchiveRefusalTest, IsRefusedAndClosesEveryDescriptor) {
  const auto& row = GetParam();
  // kept holds our ends and travelling goes to the reader. Once the reader is gone, each
  // travelling end must be closed, which shows on our side as end of stream.
  std::vector<UniqueFd> kept;
  std::vector<UniqueFd> travelling;
  for (int i = 0; i < row.socketDescriptors; ++i) {
    auto [ours, theirs] = detail::makeSocketPair();
    kept.push_back(std::move(ours));
    travelling.push_back(std::move(theirs));
  }
  if (row.pipeDescriptor) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    kept.emplace_back(pipe[0]);
    travelling.emplace_back(pipe[1]);
  }
  {
    // The reader lives only in this block, so its descriptors are released before the checks
    // below.
    detail::ArchiveReader reader(std::move(travelling));
    EXPECT_FALSE(reader.decodeValue(row.archive, ValueClasses::of<Sample>()));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // The pipe's read end is last in kept; read returns 0 only when every write end is closed.
    if (row.pipeDescriptor && i + 1 == kept.size()) {
      char byte;
      EXPECT_EQ(::read(kept[i].get(), &byte, 1), 0) << "the pipe's write end leaked";
    } else {
      EXPECT_TRUE(peerClosed(kept[i].get())) << "socket " << i << " leaked";
    }
  }
}

json endpointArchive(std::uint64_t index) {
  // "port" is the index into the reader's descriptor list.
  return json{{"$class", "ListenerEndpoint"}, {"port", index}};
}

// The descriptor rows probe an index past the one descriptor, one index claimed by both endpoint
// and spare, an index naming a pipe rather than a socket, and a wrong-typed flag after endpoint 0
// was taken. Even that last taken descriptor must end up closed. IntegerBeyondSigned64Bits uses
// the uint64 maximum, which no int64 can hold.
INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveRefusalTest,
    ::testing::Values(
        RefusalCase{"NotAnObject", json(7)},
        RefusalCase{"NoneWhereNotAllowed", json(nullptr)},
        RefusalCase{"NoClassName", json{{"integer", 1}}},
        RefusalCase{"ClassNotAllowedHere", json{{"$class", "TestText"}, {"text", "x"}}},
        RefusalCase{"ClassUnknown", json{{"$class", "Nobody"}}},
        RefusalCase{"IntegerOfAnotherType", json{{"$class", "Sample"}, {"integer", "7"}}},
        RefusalCase{"IntegerBeyondSigned64Bits",
                    json{{"$class", "Sample"}, {"integer", std::numeric_limits<std::uint64_t>::max()}}},
        RefusalCase{"BoolOfAnotherType", json{{"$class", "Sample"}, {"flag", 1}}},
        RefusalCase{"BytesGivenAsText", json{{"$class", "Sample"}, {"bytes", "AAEC"}}},
        RefusalCase{"DateNotANumber", json{{"$class", "Sample"}, {"date", std::nan("")}}},
        RefusalCase{"DateOutOfRange", json{{"$class", "Sample"}, {"date", 1e300}}},
        RefusalCase{"NestedClassNotAllowed",
                    json{{"$class", "Sample"}, {"nested", {{"$class", "TestOther"}}}}},
        RefusalCase{"NestedArchiveRefusedByItsClass",
                    json{{"$class", "Sample"}, {"nested", {{"$class", "TestText"}}}}},
        RefusalCase{"EndpointIndexOutOfRange",
                    json{{"$class", "Sample"}, {"endpoint", endpointArchive(1)}}, 1},
        RefusalCase{"EndpointDescriptorClaimedTwice",
                    json{{"$class", "Sample"}, {"endpoint", endpointArchive(0)}, {"spare", endpointArchive(0)}},
                    1},
        RefusalCase{"EndpointDescriptorNotASocket",
                    json{{"$class", "Sample"}, {"endpoint", endpointArchive(1)}}, 1, true},
        RefusalCase{"LaterFailureAfterAnEndpointWasTaken",
                    json{{"$class", "Sample"}, {"endpoint", endpointArchive(0)}, {"flag", "yes"}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::ipc::testing
