#pragma once
// The metric platform's HTTP operations: method, path, query and body of each,
// sent as one sibling-CLI request. Operations return the raw response text;
// the caller checks the success envelope.
//
// Every identifier an operation places in a path is checked with
// validatePathParam before anything is sent, whatever its source, so that an
// identifier can never address another endpoint.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "clifetch/clifetch.h"

namespace zururirodo::commands {

// One platform request, built but not sent. An empty body means no body.
struct platformRequest {
  std::string method;
  std::string path;
  std::string body{};
};

// The answer to one request of a batch. answered is false when the run that
// carried the request broke off before its answer came: the error is then
// the run's, and whether the request took effect on the platform is unknown.
struct batchAnswer {
  Result<std::string> response;
  bool answered = true;
};

// One request through the sibling CLI. An empty body means no body.
class Requester {
 public:
  virtual ~Requester() = default;
  virtual Result<std::string> Do(std::string_view method, std::string_view path,
                                 std::string_view body) = 0;
  // Independent requests, sent together where the transport can; one
  // answer per request, in order, each as Do would have given it. The
  // default sends them one at a time with Do.
  virtual std::vector<batchAnswer> DoBatch(const std::vector<platformRequest>& requests);
};

// Most requests one sibling run carries: a run that breaks off leaves at
// most this many requests in an unknown state.
inline constexpr std::size_t kBatchChunk = 200;

// The production transport: requests through a sibling-CLI client, batches
// through `fetch --batch` in runs of at most kBatchChunk requests.
class CliFetchRequester final : public Requester {
 public:
  explicit CliFetchRequester(clifetch::Client client) : client_(std::move(client)) {}
  Result<std::string> Do(std::string_view method, std::string_view path,
                         std::string_view body) override {
    return client_.Do(method, path, body);
  }
  std::vector<batchAnswer> DoBatch(const std::vector<platformRequest>& requests) override;
  const clifetch::Client& client() const { return client_; }

 private:
  clifetch::Client client_;
};

// name=value pairs (both query-escaped) joined with "&", sorted by name.
std::string encodeQuery(const std::map<std::string, std::string>& params);

// ATOMIC / COMPOSITE / DERIVED (trimmed, any case) to the path segment
// atomic-metrics / composite-metrics / derived-metrics.
Result<std::string> metricTypePathSegment(std::string_view type);

// The requests of the operations that are also sent in batches; the
// operations below send exactly these.
platformRequest metricAttrConfigRequest();
platformRequest listMetricProjectsRequest();
platformRequest metricDirectoryTreeRequest(std::string_view projectID);
Result<platformRequest> searchWithPaginationRequest(std::string_view dirType,
                                                    std::string_view nameLike,
                                                    std::string_view dirID, std::int64_t limit,
                                                    std::int64_t offset);
Result<platformRequest> offlineMetricRequest(std::string_view id);

// Narrow views of the platform client, so command logic can be driven by a
// substitute in tests.
class metricAttrConfigGetter {
 public:
  virtual ~metricAttrConfigGetter() = default;
  virtual Result<std::string> MetricAttrConfig() = 0;
};

class metricDetailGetter {
 public:
  virtual ~metricDetailGetter() = default;
  virtual Result<std::string> GetMetric(std::string_view id) = 0;
};

class metricPrecheckClient {
 public:
  virtual ~metricPrecheckClient() = default;
  virtual Result<std::string> SaveMetricPrecheck(const nlohmann::json& body) = 0;
};

class metricUpdateImpactClient {
 public:
  virtual ~metricUpdateImpactClient() = default;
  virtual Result<std::string> ValidateMetricUpdateImpact(std::string_view id,
                                                         const nlohmann::json& body) = 0;
};

// A batch client is also an attribute-configuration getter, so it can be
// handed to the definition checks directly.
class metricBatchClient : public virtual metricAttrConfigGetter {
 public:
  virtual Result<std::string> GetMetricDraft(std::string_view id) = 0;
  virtual Result<std::string> OfflineMetric(std::string_view id) = 0;
  // OfflineMetric for each ID, the requests sent together where the client
  // can; one answer per ID, in order. The default sends them one by one.
  virtual std::vector<batchAnswer> OfflineMetrics(const std::vector<std::string>& ids);
  virtual Result<std::string> SaveMetricPrecheckForUpdate(std::string_view id,
                                                          const nlohmann::json& body) = 0;
  virtual Result<std::string> UpdateMetricByType(std::string_view id, std::string_view type,
                                                 const nlohmann::json& body) = 0;
  virtual Result<std::string> ValidateMetricUpdateImpactByType(std::string_view id,
                                                               std::string_view type,
                                                               const nlohmann::json& body) = 0;
};

class businessDictEditClient {
 public:
  virtual ~businessDictEditClient() = default;
  virtual Result<std::string> GetBusinessDictionary(std::string_view id) = 0;
  virtual Result<std::string> UpdateBusinessDictionary(std::string_view id,
                                                       const nlohmann::json& body) = 0;
};

class businessDictDeleteClient {
 public:
  virtual ~businessDictDeleteClient() = default;
  virtual Result<std::string> DeleteBusinessDictionary(std::string_view id) = 0;
  virtual Result<std::string> GetBusinessDictionary(std::string_view id) = 0;
};

// The platform client. `client` is the transport; a fresh apiClient per
// command, no state between requests.
class apiClient final : public virtual metricAttrConfigGetter,
                        public metricDetailGetter,
                        public metricPrecheckClient,
                        public metricUpdateImpactClient,
                        public metricBatchClient,
                        public businessDictEditClient,
                        public businessDictDeleteClient {
 public:
  explicit apiClient(std::shared_ptr<Requester> client) : client(std::move(client)) {}

  std::shared_ptr<Requester> client;

  // A request as given (the passthrough command); the body is sent as is.
  Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body);
  // Independent requests sent together (Requester::DoBatch); a request that
  // could not be built answers with its error, unsent.
  std::vector<batchAnswer> DoBatch(const std::vector<Result<platformRequest>>& requests);

  // Metrics.
  Result<std::string> MetricAttrConfig() override;
  Result<std::string> CreateMetric(const nlohmann::json& body);
  Result<std::string> UpdateMetric(std::string_view id, const nlohmann::json& body);
  Result<std::string> DeleteMetric(std::string_view id);
  Result<std::string> GetMetric(std::string_view id) override;
  Result<std::string> GetMetricDraft(std::string_view id) override;
  Result<std::string> OfflineMetric(std::string_view id) override;
  std::vector<batchAnswer> OfflineMetrics(const std::vector<std::string>& ids) override;
  Result<std::string> UpdateMetricByType(std::string_view id, std::string_view type,
                                         const nlohmann::json& body) override;
  Result<std::string> SaveMetricPrecheck(const nlohmann::json& body) override;
  Result<std::string> SaveMetricPrecheckForUpdate(std::string_view id,
                                                  const nlohmann::json& body) override;
  Result<std::string> ValidateMetricUpdateImpact(std::string_view id,
                                                 const nlohmann::json& body) override;
  Result<std::string> ValidateMetricUpdateImpactByType(std::string_view id, std::string_view type,
                                                       const nlohmann::json& body) override;
  Result<std::string> ValidateMetricDeleteImpact(std::string_view id);

  // Query accelerations.
  Result<std::string> CreateMetricAccelerateQuery(std::string_view metricID,
                                                  const nlohmann::json& body);
  Result<std::string> UpdateMetricAccelerateQuery(std::string_view accelerateID,
                                                  const nlohmann::json& body);
  // Body {"acceleratePriorities": priorities}.
  Result<std::string> UpdateMetricAcceleratePriority(
      std::string_view metricID, const std::map<std::string, std::int64_t>& priorities);
  Result<std::string> DeleteMetricAccelerateQuery(std::string_view accelerateID);

  // Projects, directories, datasets.
  Result<std::string> ListMetricProjects();
  Result<std::string> CreateMetricProject(const nlohmann::json& body);
  Result<std::string> MetricDirectoryTree(std::string_view projectID);
  Result<std::string> CreateMetricDirectory(const nlohmann::json& body);
  // GET /api/directory/{dirType}/authorized-tree, for the directory checks of
  // metric trees (dir type METRIC_TREE or METRIC_PLATFORM).
  Result<std::string> AuthorizedDirectoryTree(std::string_view dirType);
  Result<std::string> SearchWithPagination(std::string_view dirType, std::string_view nameLike,
                                           std::string_view dirID, std::int64_t limit,
                                           std::int64_t offset);
  Result<std::string> SearchDataSources(std::string_view keyword, std::int64_t limit,
                                        std::int64_t offset);

  // Metric trees.
  Result<std::string> CreateMetricTree(const nlohmann::json& body);
  Result<std::string> GetMetricTree(std::string_view id);
  Result<std::string> UpdateMetricTreeName(std::string_view id, std::string_view name);
  Result<std::string> MoveMetricTree(std::string_view id, std::string_view newParentDirID);
  Result<std::string> UpdateMetricTreeConfig(std::string_view id, const nlohmann::json& config);

  // Public dimensions.
  Result<std::string> ListPublicDimensions(std::string_view nameLike, std::string_view orderBy,
                                           std::int64_t limit, std::int64_t offset);
  Result<std::string> GetPublicDimension(std::string_view id);
  Result<std::string> PublicDimensionFieldMap(std::string_view datasetID);
  Result<std::string> CreatePublicDimension(const nlohmann::json& body);
  Result<std::string> UpdatePublicDimension(std::string_view id, const nlohmann::json& body);
  Result<std::string> ChangePublicDimensionBusinessOwner(std::string_view id,
                                                         std::string_view owner);
  Result<std::string> CheckPublicDimensionDepend(std::string_view id);
  Result<std::string> DeletePublicDimension(std::string_view id);

  // Business dictionaries.
  Result<std::string> SearchBusinessDictionaries(const nlohmann::json& body);
  Result<std::string> GetBusinessDictionary(std::string_view id) override;
  Result<std::string> BusinessDictionaryTree();
  Result<std::string> CreateBusinessDictionary(const nlohmann::json& body);
  Result<std::string> UpdateBusinessDictionary(std::string_view id,
                                               const nlohmann::json& body) override;
  Result<std::string> DeleteBusinessDictionary(std::string_view id) override;

 private:
  Result<std::string> send(std::string_view method, std::string_view path,
                           const nlohmann::json* body);
  Result<std::string> send(const Result<platformRequest>& request);
  // send() once the path was built; a path error is returned unsent.
  Result<std::string> sendTo(std::string_view method, const Result<std::string>& path,
                             const nlohmann::json* body);
};

}  // namespace zururirodo::commands
