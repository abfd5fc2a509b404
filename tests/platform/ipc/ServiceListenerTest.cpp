// Service listeners: taking the address only when nobody else answers there,
// refusing bad names, and taking the socket handed over by socket activation.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/ipc/ServiceAddress.h"
#include "tests/platform/ipc/TestSupport.h"

namespace orvane::ipc::testing {
namespace {

constexpr const char* kService = "address.service";

// Gives each listener its own delegate, slot and event log, activates it, and returns it so calls
// can chain.
std::shared_ptr<Listener> serving(std::shared_ptr<Listener> listener) {
  listener->setDelegate(
      std::make_shared<TestDelegate>(std::make_shared<EndpointSlot>(), std::make_shared<Events>()));
  listener->activate();
  return listener;
}

// This is true only if a full echo round trip returns "ping". Any error or other reply counts as
// not answering.
bool answers(const char* service) {
  auto connection = activated(Connection::create(service));
  const bool answered =
      describe(call(connection, "echo:withReply:", {std::make_shared<TestText>("ping")})) == "ping";
  connection->invalidate();
  return answered;
}

struct AddressCase {
  const char* name;
  friend void PrintTo(const AddressCase& row, std::ostream* out) { *out << row.name; }
  // Puts something at the address; what it returns is kept alive meanwhile.
  std::function<std::shared_ptr<void>(const std::filesystem::path&)> occupy;
  // Empty means the new listener must be created; otherwise this is the code its ListenerError
  // must carry.
  std::optional<ListenerErrorCode> expectedError;
  // Checks that whatever occupied the address is untouched.
  std::function<void(const std::filesystem::path&)> checkOccupant;
};

// Passes while something still accepts connections at the path.
void stillAnswers(const std::filesystem::path& path) { EXPECT_TRUE(rawConnect(path).valid()); }

// Only the first line is compared, which is all the RegularFile row writes.
void stillHoldsItsContent(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string content;
  std::getline(file, content);
  EXPECT_EQ(content, "keep me");
}

class AddressTest : public ::testing::TestWithParam<AddressCase> {
 protected:
  RuntimeDirectory runtime_;
};

TEST_P(AddressTest, TakesTheAddressOnlyFromNobody) {
  const auto& row = GetParam();
  const auto path = *serviceAddress(kService);
  // Held until the test ends, so a live occupant stays alive while the new listener is tried.
  const auto occupant = row.occupy(path);

  std::shared_ptr<Listener> listener;
  std::optional<ListenerErrorCode> error;
  try {
    listener = serving(Listener::service(kService));
  } catch (const ListenerError& thrown) {
    // The code is kept so it can be compared with the row's expected error, including the case
    // where nothing was thrown.
    error = thrown.code();
  }
  EXPECT_EQ(error, row.expectedError);
  if (listener) {
    // Verifies that a listener which did start actually serves.
    EXPECT_TRUE(answers(kService)) << "the new listener does not serve";
    listener->invalidate();
  }
  // Null for rows where nothing at the address has to survive.
  if (row.checkOccupant) row.checkOccupant(path);
}

INSTANTIATE_TEST_SUITE_P(
    Occupants, AddressTest,
    ::testing::Values(
        AddressCase{"Nothing", [](const auto&) { return std::shared_ptr<void>(); }, std::nullopt, nullptr},
        AddressCase{"LiveListenerOfThisKind",
                    [](const auto&) -> std::shared_ptr<void> { return serving(Listener::service(kService)); },
                    ListenerErrorCode::addressInUse, stillAnswers},
        AddressCase{"LiveSocketHeldByAnotherProgram",
                    [](const auto& path) -> std::shared_ptr<void> {
                      // The listening socket is kept open through the shared_ptr while the
                      // listener is tried.
                      return std::make_shared<UniqueFd>(rawBind(path, true));
                    },
                    ListenerErrorCode::addressInUse, stillAnswers},
        AddressCase{"StaleSocket",
                    [](const auto& path) {
                      // A socket file nobody answers at must not block the listener: the row
                      // expects no error.
                      rawBind(path, false);  // closed at once: the file stays behind
                      return std::shared_ptr<void>();
                    },
                    std::nullopt, nullptr},
        AddressCase{"RegularFile",
                    [](const auto& path) {
                      // A non-socket file yields addressUnavailable, and its content must survive,
                      // so the listener does not remove it.
                      std::ofstream(path) << "keep me";
                      return std::shared_ptr<void>();
                    },
                    ListenerErrorCode::addressUnavailable, stillHoldsItsContent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceListenerTest, RefusesNamesThatAreNotOnePathComponent) {
  RuntimeDirectory runtime;
  // The names are empty, dot names, names containing a slash, and 200 characters, more than a Unix
  // socket path in sockaddr_un can hold.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../escape", std::string(200, 'x')}) {
    try {
      Listener::service(name);
      // This line is reached only if the name was accepted without throwing.
      ADD_FAILURE() << "accepted \"" << name << "\"";
    } catch (const ListenerError& error) {
      EXPECT_EQ(error.code(), ListenerErrorCode::invalidServiceName) << name;
    }
  }
}

// Invalidating must remove the socket file at once. The second listener then finds an empty
// address rather than a stale socket.
TEST(ServiceListenerTest, InvalidatingFreesTheAddressAtOnce) {
  RuntimeDirectory runtime;
  auto listener = serving(Listener::service(kService));
  ASSERT_TRUE(answers(kService));
  listener->invalidate();
  EXPECT_FALSE(std::filesystem::exists(*serviceAddress(kService)));
  auto second = serving(Listener::service(kService));
  EXPECT_TRUE(answers(kService));
  second->invalidate();
}

TEST(ServiceListenerTest, TakesTheSocketOfSocketActivation) {
  // These directories resolve the address in this process and in the peer.
  RuntimeDirectory activationDirectory;  // where "systemd" bound the socket
  RuntimeDirectory peerDirectory;        // the peer's own runtime dir stays empty
  ::setenv("XDG_RUNTIME_DIR", activationDirectory.path().c_str(), 1);
  // Bound and listening at the activation directory's address, like a socket handed over by
  // activation.
  auto socket = rawBind(*serviceAddress(kService), true);

  // The peer gets the empty directory as its own runtime directory, so any address it bound itself
  // would appear there.
  PeerOptions options{{"serve", kService}, {"XDG_RUNTIME_DIR=" + peerDirectory.path().string()}};
  options.activationSocket = socket.get();
  PeerProcess server(options);
  // The ready line reports the peer's pid, and "-" where the variables are already gone.
  const auto line = server.readLine();
  ASSERT_TRUE(line);
  // The variables are removed once the socket is taken.
  EXPECT_EQ(*line, "ready " + std::to_string(server.pid()) + " -");
  // An empty directory shows the peer served on the inherited socket and did not bind its own
  // address.
  EXPECT_TRUE(std::filesystem::is_empty(peerDirectory.path())) << "the peer bound an address itself";

  // After reset() only the peer holds the socket, so any answer must come from the peer.
  socket.reset();  // Only the peer holds it now.
  // Resolves the address in the activation directory, reaching the socket the peer inherited.
  auto connection = activated(Connection::create(kService));
  const auto result = call(connection, "identify:", {});
  const auto* values = std::get_if<Values>(&result);
  ASSERT_TRUE(values);
  const auto identity = valueAs<TestIdentity>(values->at(0));
  ASSERT_TRUE(identity);
  // The matching pid proves the peer process answered rather than anything in this process.
  EXPECT_EQ(identity->serverPid, server.pid());
  connection->invalidate();
}

}  // namespace
}  // namespace orvane::ipc::testing
