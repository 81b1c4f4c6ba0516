#pragma once
// A scripted stand-in for the sibling-CLI transport: answers requests from a
// route table and records every call, so command logic can be driven through
// a real apiClient without starting a process.
//
//   auto fake = std::make_shared<FakeRequester>();
//   fake->respond("GET", "/api/metric-platform/metrics/m1", R"({"data":{"id":"m1"}})");
//   apiClient api{fake};
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "commands/internal/api_client.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

class FakeRequester : public Requester {
 public:
  struct Call {
    std::string method, path, body;
  };

  void respond(std::string_view method, std::string_view path, std::string response) {
    routes_.insert_or_assign(key(method, path), Result<std::string>(std::move(response)));
  }
  void failWith(std::string_view method, std::string_view path, Error error) {
    routes_.insert_or_assign(key(method, path),
                             Result<std::string>(std::unexpected(std::move(error))));
  }

  Result<std::string> Do(std::string_view method, std::string_view path,
                         std::string_view body) override {
    calls.push_back({std::string(method), std::string(path), std::string(body)});
    if (auto it = routes_.find(key(method, path)); it != routes_.end()) return it->second;
    return fallback;
  }

  // A batch is answered one request at a time, as a sibling without
  // --batch would; batchSizes records each batch.
  std::vector<batchAnswer> DoBatch(const std::vector<platformRequest>& requests) override {
    batchSizes.push_back(requests.size());
    return Requester::DoBatch(requests);
  }

  // The answer to requests without a route.
  Result<std::string> fallback = std::string(R"({"success":true})");
  std::vector<Call> calls;
  std::vector<std::size_t> batchSizes;

 private:
  static std::string key(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
  }
  std::map<std::string, Result<std::string>> routes_;
};

// A transport that fails every request it has no route for, so a test
// notices any request it did not expect.
inline std::shared_ptr<FakeRequester> strictFakeRequester() {
  auto t = std::make_shared<FakeRequester>();
  t->fallback = std::unexpected(Error("no route"));
  return t;
}

// The JSON value of text; a parse failure fails the test and gives null.
inline nlohmann::json parsed(std::string_view text) {
  auto v = jsonx::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::json();
}

}  // namespace zururirodo::commands
