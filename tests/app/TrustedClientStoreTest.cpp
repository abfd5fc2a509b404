// The trusted-client file: survives a new store, is replaced whole, refuses
// a damaged file without touching it, and treats identifiers as data.
#include "app/TrustedClientStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/ScratchDirectory.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TrustedClientStoreTest, TrustAndRevokeSurviveANewStoreAndLeaveOneFileBehind) {
  testing::ScratchDirectory scratch;
  const fs::path path = scratch.path() / "state/orvane/trusted-clients.json";
  const std::string sneaky = "../../escape\"quoted";
  {
    TrustedClientStore store(path);
    EXPECT_EQ(store.find("a"), nullptr);
    store.trust("a", {"Client A", {4, 1, 2}});
    store.trust(sneaky, {"Client B", {4, 3}});
    store.trust("c", {"Client C", {4, 5}});
    EXPECT_TRUE(store.revoke("c"));
    EXPECT_FALSE(store.revoke("c"));
  }
  TrustedClientStore reread(path);
  ASSERT_NE(reread.find("a"), nullptr);
  EXPECT_EQ(reread.find("a")->displayName, "Client A");
  EXPECT_EQ(reread.find("a")->publicKey, (Data{4, 1, 2}));
  ASSERT_NE(reread.find(sneaky), nullptr);
  EXPECT_EQ(reread.find("c"), nullptr);

  // Only the file itself: no temporary left, nothing named after a client.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    names.push_back(fs::relative(entry.path(), scratch.path()).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"state", "state/orvane", "state/orvane/trusted-clients.json"}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TrustedClientStoreTest, ADamagedFileIsRefusedAndLeftAsItWas) {
  const char* damaged[] = {
      "{\"clients\": [",
      "[]",
      R"({"clients":[{"clientIdentifier":"a","displayName":"A"}]})",
      R"({"clients":[{"clientIdentifier":"a","displayName":"A","publicKey":"not base64!"}]})",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    testing::ScratchDirectory scratch;
    const fs::path path = scratch.path() / "trusted-clients.json";
    std::ofstream(path) << text;
    EXPECT_THROW(TrustedClientStore{path}, TrustedClientStoreError);
    EXPECT_EQ(contentsOf(path), text);
  }
}

// The number of clients is what bounds the file's size: a file with more is
// refused, and a store that is full refuses one more but still updates those
// it has.
TEST(TrustedClientStoreTest, TheNumberOfClientsIsBounded) {
  const auto fileWith = [](const fs::path& path, std::size_t clients) {
    std::ofstream text(path);
    text << R"({"schemaVersion":1,"clients":[)";
    for (std::size_t i = 0; i < clients; ++i) {
      text << (i ? "," : "") << R"({"clientIdentifier":"c)" << i << R"(","displayName":"C","publicKey":"BA=="})";
    }
    text << "]}";
  };
  testing::ScratchDirectory scratch;
  const fs::path path = scratch.path() / "trusted-clients.json";
  fileWith(path, TrustedClientStore::kMaximumClients + 1);
  EXPECT_THROW(TrustedClientStore{path}, TrustedClientStoreError);

  fileWith(path, TrustedClientStore::kMaximumClients);
  TrustedClientStore store(path);
  EXPECT_THROW(store.trust("one-more", {"One more", {4}}), TrustedClientStoreError);
  EXPECT_EQ(store.find("one-more"), nullptr);
  store.trust("c0", {"Renamed", {4, 1}});
  EXPECT_EQ(TrustedClientStore(path).find("c0")->displayName, "Renamed");
}

// The size bound holds what the store itself writes at its fullest, with
// every field at its longest and escaped at its widest.
TEST(TrustedClientStoreTest, TheFullestFileTheStoreWritesIsWithinTheSizeItReads) {
  const auto longestIdentifier = [](std::size_t i) {
    const std::string number = std::to_string(i);
    return number + std::string(128 - number.size(), '"');
  };
  const std::string longestName(256, '\x01');
  const std::string key = "BA" + std::string(86, 'A');  // Base64 of 65 bytes
  nlohmann::json clients = nlohmann::json::array();
  for (std::size_t i = 1; i < TrustedClientStore::kMaximumClients; ++i) {
    clients.push_back({{"clientIdentifier", longestIdentifier(i)}, {"displayName", longestName}, {"publicKey", key}});
  }
  testing::ScratchDirectory scratch;
  const fs::path path = scratch.path() / "trusted-clients.json";
  std::ofstream(path) << nlohmann::json{{"schemaVersion", 1}, {"clients", clients}}.dump();
  TrustedClientStore store(path);
  store.trust(longestIdentifier(0), {longestName, Data(65, 4)});
  EXPECT_LE(fs::file_size(path), TrustedClientStore::kMaximumFileBytes);
  EXPECT_NE(TrustedClientStore(path).find(longestIdentifier(0)), nullptr);
}

TEST(TrustedClientStoreTest, AFailedWriteChangesNothing) {
  testing::ScratchDirectory scratch;
  TrustedClientStore store(scratch.path() / "blocked/trusted-clients.json");
  // The file's directory becomes a regular file: no write can succeed.
  std::ofstream(scratch.path() / "blocked") << "";
  EXPECT_THROW(store.trust("a", {"A", {4}}), TrustedClientStoreError);
  EXPECT_EQ(store.find("a"), nullptr);
}

}  // namespace
}  // namespace orvane::app
