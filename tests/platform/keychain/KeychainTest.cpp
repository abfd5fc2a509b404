/*
 * Tests the Secret Service keychain. They check exact round trips of binary secrets, that items
 * are kept apart by service and account, that a copy is wiped when released, and how duplicate and
 * concurrent adds end. They check that another process shares the items and that no work is left
 * on GLib main contexts. The no-bus, locked, stalled and required-service cases run child
 * processes with a changed environment: run spawns a program and collects its "key=value" lines,
 * and tool wraps run for the keychain tool. The fixture gives each test a unique account and
 * removes that item afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory_resource>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/keychain/SecretServiceSession.h"
#include "platform/keychain/SessionBus.h"
#include "platform/support/Hex.h"
#include "platform/support/Uuid.h"
#include "tests/platform/keychain/DefaultMainContext.h"
#include "tests/support/ListeningSocket.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SecretServiceRequirement.h"
#include "tests/support/WaitBound.h"

// environ is the parent's environment; run filters it into the child's envp.
extern char** environ;

namespace orvane::keychain {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The one accessibility that every add and update in these tests uses.
constexpr auto kAccessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
constexpr const char* kService = "com.halvik.orvane.keychain-test";

// Runs a program, with some environment variables replaced or removed, and
// returns its "key=value" output lines.
std::map<std::string, std::string> run(const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& replaced = {},
                                       const std::vector<std::string>& removed = {}) {
  std::vector<std::string> environment;
  // An entry without '=' has the whole entry as its name, because find returns npos.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!replaced.contains(name) && std::find(removed.begin(), removed.end(), name) == removed.end()) {
      environment.push_back(text);
    }
  }
  // Replacements are added after the filtering, so each replaced name appears exactly once.
  for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
  // envp and argv point into environment and argumentCopies, which must stay alive until
  // posix_spawn returns.
  std::vector<char*> envp, argv;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argumentCopies = arguments;
  for (auto& text : argumentCopies) argv.push_back(text.data());
  argv.push_back(nullptr);

  int output[2];
  // Both pipe ends are close-on-exec. The dup2 onto stdout clears that flag on the copy, so the
  // child keeps only its stdout.
  if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string text;
  char buffer[4096];
  // Nothing is read if the spawn failed; EINTR is retried and any other read error ends the loop.
  for (ssize_t count; spawned == 0 && (count = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(output[0]);
  // The read end is already closed, so throwing here leaks no descriptor.
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::map<std::string, std::string> fields;
  // A child killed by a signal reports "-1" as its exit.
  fields["exit"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::istringstream lines(text);
  // Lines split at the first '=', so a value may contain '='. Lines without '=' are dropped, and a
  // repeated key keeps its last value.
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

std::map<std::string, std::string> tool(const std::string& command, const GenericPasswordQuery& query,
                                        const std::string& hex = "") {
  // The hex secret is passed only when not empty, so copy and remove get three arguments after the
  // program.
  std::vector<std::string> arguments = {ORVANE_KEYCHAIN_TOOL, command, query.service, query.account};
  if (!hex.empty()) arguments.push_back(hex);
  return run(arguments);
}

// Records whether each block released through it was all zero by then.
class InspectingResource : public std::pmr::memory_resource {
 public:
  // Holds one entry per deallocation, in the order the blocks were released.
  std::vector<bool> releasedZero;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
    const auto* data = static_cast<const std::uint8_t*>(pointer);
    // The bytes are checked before the block goes back to the default resource, while they can
    // still be read.
    releasedZero.push_back(std::all_of(data, data + bytes, [](std::uint8_t byte) { return byte == 0; }));
    std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
  }
  // Equal only to itself, so memory from it is never treated as freeable through another resource.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random account keeps each run apart from items left by other runs or other tests.
    query_ = {kService, "account-" + support::Uuid::random().lowercaseString()};
    crypto::SecureBytes probe;
    // A probe copy that returns statusNotAvailable means no service is reachable. When the service
    // is required this fails the test; otherwise it skips.
    if (keychain_.copyMatching(query_, probe, std::pmr::get_default_resource()) == statusNotAvailable) {
      if (testing::secretServiceRequired()) FAIL() << "No Secret Service is reachable under the test command.";
      GTEST_SKIP() << "No Secret Service is reachable; run the tests under scripts/with-keyring.sh.";
    }
  }
  // The status is ignored, since many tests have already removed the item.
  void TearDown() override { keychain_.remove(query_); }

  KeychainStatus copy(Bytes& bytes, const GenericPasswordQuery& query) {
    crypto::SecureBytes secret;
    const KeychainStatus status = keychain_.copyMatching(query, secret, std::pmr::get_default_resource());
    // bytes takes whatever secret holds, even on failure. The not-found steps below expect that to
    // be empty.
    bytes.assign(secret.data(), secret.data() + secret.size());
    return status;
  }

  SecretServiceKeychain keychain_;
  GenericPasswordQuery query_;
};

TEST_F(SecretServiceKeychainTest, AddCopyUpdateRemoveKeepBinarySecretsExact) {
  Bytes withNuls = {0x00, 0x01, 0x00, 0xff, 0x00};
  Bytes key(32);
  // For example, key[1] = 37 and key[7] = 259 % 256 = 3.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 % 256);
  Bytes large(70000);
  // 70000 bytes repeating 0 to 250.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 251);
  struct Case {
    const char* name;
    Bytes first;
    Bytes second;
  };
  const std::vector<Case> cases = {
      {"NUL bytes, then a key", withNuls, key},
      {"empty, then NUL bytes", {}, withNuls},
      {"large, then a single NUL", large, {0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own account, suffixed with its name, so the cases cannot see each other's
    // items.
    const GenericPasswordQuery query = {kService, query_.account + "-" + c.name};
    Bytes read;
    ASSERT_EQ(keychain_.add(query, c.first, kAccessibility), statusSuccess);
    ASSERT_EQ(copy(read, query), statusSuccess);
    EXPECT_EQ(read, c.first);
    ASSERT_EQ(keychain_.update(query, c.second, kAccessibility), statusSuccess);
    ASSERT_EQ(copy(read, query), statusSuccess);
    EXPECT_EQ(read, c.second);
    EXPECT_EQ(keychain_.remove(query), statusSuccess);
    EXPECT_EQ(copy(read, query), statusItemNotFound);
    EXPECT_TRUE(read.empty());
    // A second remove, and an update of a removed item, both report statusItemNotFound rather than
    // succeeding.
    EXPECT_EQ(keychain_.remove(query), statusItemNotFound);
    EXPECT_EQ(keychain_.update(query, c.second, kAccessibility), statusItemNotFound);
  }
}

TEST_F(SecretServiceKeychainTest, ItemsAreToldApartByServiceAndAccountAndACopyIsWipedOnRelease) {
  const GenericPasswordQuery otherAccount = {kService, query_.account + ".other"};
  const GenericPasswordQuery otherService = {std::string(kService) + ".other", query_.account};
  ASSERT_EQ(keychain_.add(query_, Bytes{1}, kAccessibility), statusSuccess);
  Bytes read;
  EXPECT_EQ(copy(read, otherAccount), statusItemNotFound);
  EXPECT_EQ(copy(read, otherService), statusItemNotFound);
  EXPECT_EQ(keychain_.remove(otherAccount), statusItemNotFound);

  // The resource is declared outside the inner scope because it must outlive secret, whose release
  // it records.
  InspectingResource resource;
  {
    crypto::SecureBytes secret;
    ASSERT_EQ(keychain_.copyMatching(query_, secret, &resource), statusSuccess);
    EXPECT_EQ(secret.size(), 1u);
    EXPECT_EQ(secret[0], 1);
  }
  // Exactly one block was released, and it was all zero by then.
  EXPECT_EQ(resource.releasedZero, std::vector<bool>{true});
}

TEST_F(SecretServiceKeychainTest, ADuplicateAddIsReportedAndKeepsTheOldValue) {
  ASSERT_EQ(keychain_.add(query_, Bytes{1, 2, 3}, kAccessibility), statusSuccess);
  EXPECT_EQ(keychain_.add(query_, Bytes{9, 9}, kAccessibility), statusDuplicateItem);
  Bytes read;
  ASSERT_EQ(copy(read, query_), statusSuccess);
  EXPECT_EQ(read, (Bytes{1, 2, 3}));
}

TEST_F(SecretServiceKeychainTest, ConcurrentAddsInOneProcessHaveExactlyOneWinner) {
  constexpr int kThreads = 6;
  std::vector<KeychainStatus> statuses(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread stores its index as the secret, so the stored value shows which add won.
    threads.emplace_back([&, i] {
      statuses[static_cast<std::size_t>(i)] = keychain_.add(query_, Bytes{static_cast<std::uint8_t>(i)}, kAccessibility);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto winner = std::find(statuses.begin(), statuses.end(), statusSuccess);
  ASSERT_NE(winner, statuses.end());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), statusSuccess), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), statusDuplicateItem), kThreads - 1);
  Bytes read;
  ASSERT_EQ(copy(read, query_), statusSuccess);
  // For example, if statuses[3] is statusSuccess, the item must hold {3}.
  EXPECT_EQ(read, Bytes{static_cast<std::uint8_t>(winner - statuses.begin())});
}

TEST_F(SecretServiceKeychainTest, AnotherProcessSeesAndChangesTheSameItem) {
  ASSERT_EQ(keychain_.add(query_, Bytes{0x00, 0xab}, kAccessibility), statusSuccess);
  auto copied = tool("copy", query_);
  EXPECT_EQ(copied["status"], "0");
  EXPECT_EQ(copied["secret"], "00ab");
  // The tool reports statuses as numbers, so they are compared to std::to_string of the constants.
  EXPECT_EQ(tool("add", query_, "ff")["status"], std::to_string(statusDuplicateItem));

  EXPECT_EQ(tool("update", query_, "00cd00")["status"], "0");
  Bytes read;
  ASSERT_EQ(copy(read, query_), statusSuccess);
  EXPECT_EQ(read, (Bytes{0x00, 0xcd, 0x00}));

  EXPECT_EQ(keychain_.remove(query_), statusSuccess);
  EXPECT_EQ(tool("copy", query_)["status"], std::to_string(statusItemNotFound));
}

// What an operation queues on the default context stays there for the life
// of the helper: every operation leaves it as it was.
TEST_F(SecretServiceKeychainTest, AnOperationLeavesNothingOnTheDefaultMainContext) {
  // Draining first means that only what the operations themselves queue is counted below.
  testing::dispatchDefaultMainContext();  // what came before this test
  Bytes read;
  const struct {
    const char* name;
    std::function<KeychainStatus()> operation;
    KeychainStatus expected;
  } cases[] = {
      {"add", [&] { return keychain_.add(query_, Bytes{1}, kAccessibility); }, statusSuccess},
      {"duplicate add", [&] { return keychain_.add(query_, Bytes{2}, kAccessibility); }, statusDuplicateItem},
      {"copy", [&] { return copy(read, query_); }, statusSuccess},
      {"update", [&] { return keychain_.update(query_, Bytes{3}, kAccessibility); }, statusSuccess},
      {"remove", [&] { return keychain_.remove(query_); }, statusSuccess},
      {"copy of nothing", [&] { return copy(read, query_); }, statusItemNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(), c.expected);
    // The count must be 0 after each operation, not just at the end.
    EXPECT_EQ(testing::dispatchDefaultMainContext(), 0);
  }
}

// A session's connection and proxies queue their later work on a context of
// the session's own, which goes with the session, also when GDBus's thread
// holds the connection a little longer.
TEST_F(SecretServiceKeychainTest, ASessionRunsOnAMainContextOfItsOwnThatIsFreedAfterIt) {
  // The item makes the search below find exactly one result.
  ASSERT_EQ(keychain_.add(query_, Bytes{1}, kAccessibility), statusSuccess);
  testing::dispatchDefaultMainContext();  // what came before
  constexpr int kSessions = 20;
  std::vector<std::promise<void>> freed(kSessions);
  for (auto& promise : freed) {
    // Declared inside the loop, so each session is destroyed at the end of its iteration. Each one
    // gets its own promise.
    SecretServiceSession session(SecretServiceKeychain::callLimit);
    ASSERT_EQ(session.open(), statusSuccess);
    // GLib returns NULL here when the thread-default context is the global default, so non-null
    // shows that open pushed a context of its own.
    GMainContext* const own = g_main_context_get_thread_default();
    ASSERT_NE(own, nullptr) << "the session runs on the process's default context";
    // Never ready: it goes when its context is freed.
    GSource* const sentinel = g_timeout_source_new_seconds(3600);
    g_source_set_callback(
        sentinel, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, &promise,
        [](gpointer promise) { static_cast<std::promise<void>*>(promise)->set_value(); });
    g_source_attach(sentinel, own);
    // Dropping this reference leaves the context holding the only one.
    g_source_unref(sentinel);
    // An item proxy of its own, as an operation makes.
    GHashTable* const attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("account"), query_.account.data());
    GList* const items = secret_service_search_sync(session.service(), nullptr, attributes, SECRET_SEARCH_ALL,
                                                    session.cancellable(), nullptr);
    EXPECT_EQ(g_list_length(items), 1u);
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
  }
  // testing::settled is expected not to throw for any session. That holds only if every session's
  // context, and so its sentinel, was freed.
  for (auto& promise : freed) EXPECT_NO_THROW(testing::settled(promise.get_future()));
  // Nothing the sessions did was queued on the process's default context.
  EXPECT_EQ(testing::dispatchDefaultMainContext(), 0);
}

TEST(SecretServiceUnavailableTest, WithoutASessionBusEveryOperationIsNotAvailable) {
  const GenericPasswordQuery query = {kService, "unreachable"};
  for (const char* command : {"copy", "add", "update", "remove"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {ORVANE_KEYCHAIN_TOOL, command, query.service, query.account};
    if (std::strcmp(command, "add") == 0 || std::strcmp(command, "update") == 0) arguments.push_back("01");
    // The bus address points at a path that does not exist, and DISPLAY and WAYLAND_DISPLAY are
    // removed. The tool must still exit 0 and report statusNotAvailable for each command; add and
    // update get a one-byte secret.
    auto result = run(arguments, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-no-bus"}},
                      {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(result["exit"], "0");
    EXPECT_EQ(result["status"], std::to_string(statusNotAvailable));
  }
}

// Under the test command a missing Secret Service fails the keychain tests,
// so a broken keyring set-up can't pass as skipped tests; elsewhere they skip.
TEST(SecretServiceRequirementTest, WithoutAServiceTheTestsFailWhenRequiredAndAreSkippedOtherwise) {
  const testing::ScratchDirectory scratch;
  // The test binary runs itself, through /proc/self/exe, limited to one keychain test and writing
  // an XML report.
  const std::string self = fs::read_symlink("/proc/self/exe");
  const struct {
    const char* name;
    bool required;
    const char* exit;
    bool skipped;
  } cases[] = {{"required", true, "1", false}, {"not-required", false, "0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = scratch.path() / (std::string(c.name) + ".xml");
    std::map<std::string, std::string> replaced = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-no-bus"}};
    // GTEST_FILTER and GTEST_OUTPUT are removed so that inherited values cannot override the flags
    // passed below.
    std::vector<std::string> removed = {"DISPLAY", "WAYLAND_DISPLAY", "GTEST_FILTER", "GTEST_OUTPUT"};
    if (c.required) {
      // Required: the variable is set to "1". Not required: it is removed, so an inherited value
      // cannot leak in.
      replaced[testing::kRequireSecretServiceVariable] = "1";
    } else {
      removed.push_back(testing::kRequireSecretServiceVariable);
    }
    auto result = run({self, "--gtest_filter=SecretServiceKeychainTest.ADuplicateAddIsReportedAndKeepsTheOldValue",
                       "--gtest_output=xml:" + report.string()},
                      replaced, removed);
    EXPECT_EQ(result["exit"], c.exit);
    std::ifstream file(report);
    const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_NE(xml.find("ADuplicateAddIsReportedAndKeepsTheOldValue"), std::string::npos) << xml;
    // Only the not-required run may have its test marked skipped in the report; the required run
    // must exit 1 instead.
    EXPECT_EQ(xml.find("result=\"skipped\"") != std::string::npos, c.skipped) << xml;
  }
}

TEST(SecretServiceLockedTest, ALockedKeyringRefusesEveryOperationWithoutPrompting) {
  // Locking is global to a keyring, so this runs in a private session bus
  // with a keyring daemon of its own.
  for (const char* program : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
    // Both programs must be executable. If either is missing, the test fails when the service is
    // required and skips otherwise.
    if (::access(program, X_OK) == 0) continue;
    if (testing::secretServiceRequired()) FAIL() << program << " is not installed (scripts/setup.sh installs it).";
    GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it).";
  }
  // The daemon may still be removing its control socket from this directory
  // when the script returns: the scratch directory's removal tolerates that.
  const testing::ScratchDirectory runtime("orvane-keyring");
  // The keyring script that ORVANE_WITH_KEYRING names runs the tool's "locked" command with a
  // scratch XDG_RUNTIME_DIR. ORVANE_PRIVATE_BUS and GNOME_KEYRING_CONTROL are removed from the
  // child's environment.
  auto result = run({"/bin/bash", ORVANE_WITH_KEYRING, ORVANE_KEYCHAIN_TOOL, "locked", kService, "locked-item"},
                    {{"XDG_RUNTIME_DIR", runtime.path().string()}}, {"ORVANE_PRIVATE_BUS", "GNOME_KEYRING_CONTROL"});
  ASSERT_EQ(result["exit"], "0");
  // Each of the four operations must answer statusInteractionNotAllowed.
  const std::string locked = std::to_string(statusInteractionNotAllowed);
  EXPECT_EQ(result["copy"], locked);
  EXPECT_EQ(result["add"], locked);
  EXPECT_EQ(result["update"], locked);
  EXPECT_EQ(result["remove"], locked);
}

// Under an MCP client's reduced environment there is no bus address: the
// login session's bus in the runtime directory is used, and only that.
TEST(SessionBusAddressTest, TheConfiguredAddressElseTheUsersOwnBusSocketInTheRuntimeDirectory) {
  const testing::ScratchDirectory scratch("orvane-bus");
  // The space in this name must appear as %20 in the derived address.
  const fs::path withSocket = scratch.path() / "with socket";  // escaped in the address
  const fs::path withFile = scratch.path() / "file";
  const fs::path withLink = scratch.path() / "link";
  const fs::path empty = scratch.path() / "empty";
  for (const fs::path& directory : {withSocket, withFile, withLink, empty}) fs::create_directory(directory);
  // A real listening socket. The link case points at it, so only the fact that "bus" is a link can
  // make that case fail.
  const int socket = testing::listeningSocket(withSocket / "bus");
  std::ofstream(withFile / "bus") << "not a socket";
  fs::create_symlink(withSocket / "bus", withLink / "bus");
  const uid_t user = ::getuid();

  const struct {
    const char* name;
    const char* configured;
    fs::path runtime;
    uid_t uid;
    std::optional<std::string> expected;
  } cases[] = {
      {"configured wins", "unix:path=/elsewhere/bus", withSocket, user, "unix:path=/elsewhere/bus"},
      {"the user's socket", nullptr, withSocket, user, "unix:path=" + scratch.path().string() + "/with%20socket/bus"},
      {"empty counts as unset", "", withSocket, user, "unix:path=" + scratch.path().string() + "/with%20socket/bus"},
      {"another user's socket", nullptr, withSocket, user + 1, std::nullopt},
      {"a regular file", nullptr, withFile, user, std::nullopt},
      {"a link to a socket", nullptr, withLink, user, std::nullopt},
      {"nothing there", nullptr, empty, user, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sessionBusAddress(c.configured, c.runtime, c.uid), c.expected);
  }
  ::close(socket);
}

TEST(SecretServiceStalledTest, AStoppedKeyringOrBusFailsLikeAnAbsentServiceWithinTheLimit) {
  // Each case stops a daemon of a private session bus of its own.
  for (const char* program : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"}) {
    if (::access(program, X_OK) == 0) continue;
    if (testing::secretServiceRequired()) FAIL() << program << " is not installed (scripts/setup.sh installs it).";
    GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it).";
  }
  // A generous bound for a correctness check, well under the 25 s that a
  // D-Bus call waits by default.
  constexpr long kBoundMs = 15'000;
  for (const char* daemon : {"keyring", "bus"}) {
    SCOPED_TRACE(daemon);
    const testing::ScratchDirectory runtime("orvane-keyring");
    // Each case runs the tool's "stalled" command for one daemon, with its own scratch runtime
    // directory.
    auto result = run({"/bin/bash", ORVANE_WITH_KEYRING, ORVANE_KEYCHAIN_TOOL, "stalled", daemon, kService, "stalled"},
                      {{"XDG_RUNTIME_DIR", runtime.path().string()}}, {"ORVANE_PRIVATE_BUS", "GNOME_KEYRING_CONTROL"});
    ASSERT_EQ(result["exit"], "0");
    const std::string notAvailable = std::to_string(statusNotAvailable);
    EXPECT_EQ(result["copy"], notAvailable);
    EXPECT_EQ(result["add"], notAvailable);
    // copy-ms and add-ms are the tool's timings in milliseconds; each must stay under kBoundMs.
    EXPECT_LT(std::stol(result["copy-ms"]), kBoundMs);
    EXPECT_LT(std::stol(result["add-ms"]), kBoundMs);
    // The tool must report 0 for both "resumed" and "leftover".
    EXPECT_EQ(result["resumed"], "0");
    // The cut connections' ends ran on the operations' own contexts.
    EXPECT_EQ(result["leftover"], "0");
  }
}

}  // namespace
}  // namespace orvane::keychain
