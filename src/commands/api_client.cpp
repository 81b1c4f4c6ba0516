/*
 * Turns typed calls into platform HTTP requests: each method supplies a verb, a path and sometimes
 * a JSON body, and the answer comes back as the raw body text or an error. Single calls run
 * through idPath, which checks and escapes an identifier, then sendTo or send, which writes the
 * JSON, and end in the Do of the shared client pointer. Some requests are built by free functions
 * instead, so that the same request can be sent alone or in a batch. Batches pass through the
 * DoBatch functions, which return one answer per request, in request order. A missing client or a
 * bad identifier becomes an error value before anything is sent.
 */
#include "commands/internal/api_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/url.h"
#include "commands/internal/body.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

using nlohmann::json;
using url::pathEscape;
using url::queryEscape;

namespace {

// Names of identifiers as the user knows them from the commands' usage lines.
constexpr std::string_view kMetricID = "metric_id";
constexpr std::string_view kAccelerateID = "accelerate_metric_id";
constexpr std::string_view kMetricTreeID = "metric_tree_id";
constexpr std::string_view kPublicDimID = "public_dim_id";
constexpr std::string_view kDatasetID = "ds_id";
constexpr std::string_view kBusinessDictID = "business_dict_id";
// Not an identifier, but it also becomes a path segment, so idPath checks it under this label too.
constexpr std::string_view kDirType = "dir_type";

// prefix + escaped id + suffix, once the id has passed the path check.
Result<std::string> idPath(std::string_view label, std::string_view id, std::string_view prefix,
                           std::string_view suffix = {}) {
  // The check sees the id as the caller gave it, before escaping, and the label tells the user
  // which argument was wrong.
  if (auto ok = validatePathParam(label, id); !ok) return std::unexpected(ok.error());
  std::string path(prefix);
  // Only the id is escaped. The prefix and suffix go in as they are, so a suffix may carry a query
  // string such as "?fromDraft=true", but it must already be encoded.
  path += pathEscape(id);
  path += suffix;
  return path;
}

}  // namespace

// Joins the pairs as name=value with "&", both sides escaped. The map keeps its keys sorted, so
// equal parameters give the same text whatever order they were inserted in: offset 0 and limit 20
// become "limit=20&offset=0". An empty map gives an empty string, and the leading "?" is left to
// the caller.
std::string encodeQuery(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += queryEscape(name);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

// Case and surrounding blanks don't matter, so " derived " gives "derived-metrics". Any other
// type, the empty one included, is an error that quotes the text as it was given.
Result<std::string> metricTypePathSegment(std::string_view type) {
  const std::string t = text::toUpper(text::trimSpace(type));
  if (t == "ATOMIC") return std::string("atomic-metrics");
  if (t == "COMPOSITE") return std::string("composite-metrics");
  if (t == "DERIVED") return std::string("derived-metrics");
  return fail(fmt::format("不支持上线的指标类型: {}", type));
}

// ---- batches ------------------------------------------------------------------------------

std::vector<batchAnswer> Requester::DoBatch(const std::vector<platformRequest>& requests) {
  // The plain way to run a batch: one Do after another, with a failure leaving the later requests
  // unaffected. The flag is true even for a failed request, because the error is that request's
  // own answer; false is kept for requests whose batch run ended without answering them.
  std::vector<batchAnswer> answers;
  answers.reserve(requests.size());
  for (const platformRequest& r : requests) {
    answers.push_back({Do(r.method, r.path, r.body), true});
  }
  return answers;
}

// Splits the requests into runs of at most kBatchChunk and hands each run to the client as one
// batch. Every pass through the loop appends exactly one answer per request of its run, in order,
// which is what lets callers match answers to requests by index. A failed run doesn't end the
// loop; the next run is still tried.
std::vector<batchAnswer> CliFetchRequester::DoBatch(const std::vector<platformRequest>& requests) {
  std::vector<batchAnswer> answers;
  answers.reserve(requests.size());
  for (std::size_t start = 0; start < requests.size(); start += kBatchChunk) {
    // The last run may be shorter: with 7 requests and runs of 3, the ranges are 0 to 3, 3 to 6
    // and 6 to 7, the end being exclusive.
    const std::size_t end = std::min(requests.size(), start + kBatchChunk);
    // Looked at again before each run, so an interrupt that arrives during one run keeps the
    // following ones from being sent as batches.
    if (clifetch::interruptSignal() != 0) {
      // Interrupted before this run: none of it is sent, and each request
      // fails as a single request does then, without starting the sibling.
      for (std::size_t i = start; i < end; ++i) {
        answers.push_back({Do(requests[i].method, requests[i].path, requests[i].body), true});
      }
      continue;
    }
    std::vector<clifetch::BatchRequest> chunk;
    chunk.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      chunk.push_back({requests[i].method, requests[i].path, requests[i].body, {}, {}});
    }
    auto results = client_.DoBatch(chunk, false);
    // got points at the answers wherever they are: in the result on success, or inside the
    // BatchPartial error when the run broke off midway. It stays null when the run failed without
    // any answers. Both pointers refer into results, so results must outlive the loops below.
    const std::vector<clifetch::BatchResult>* got = results ? &*results : nullptr;
    const clifetch::BatchPartial* partial =
        results ? nullptr : results.error().find<clifetch::BatchPartial>();
    if (partial != nullptr) got = &partial->Answered;
    // Capped at the run's size, so surplus results can't add answers beyond the requests sent and
    // shift the ones that follow.
    const std::size_t answered = got == nullptr ? 0 : std::min(got->size(), chunk.size());
    for (std::size_t i = 0; i < answered; ++i) {
      const clifetch::BatchResult& r = (*got)[i];
      // An error here belongs to this one request, so it is still flagged as answered.
      if (r.Err) {
        answers.push_back({std::unexpected(*r.Err), true});
      } else {
        answers.push_back({r.Body, true});
      }
    }
    // Fills up the rest of the run. If 5 requests were sent and 3 answers came back, the first 3
    // keep theirs and the last 2 get the run's error with the flag false, which tells the caller
    // that their outcome is unknown rather than refused. A run that reports success but is too
    // short gets the missing-response message instead.
    if (answered < chunk.size()) {
      // The run's error without the answers it carries.
      const Error runError(results ? std::string("CLI fetch --batch 失败: 响应缺失")
                                   : results.error().message());
      // Starts at answered because the answers form a prefix of the run: result i belongs to
      // request i.
      for (std::size_t i = answered; i < chunk.size(); ++i) {
        answers.push_back({std::unexpected(runError), false});
      }
    }
  }
  return answers;
}

// Takes requests that may have failed to build, and gives each its answer at its own index. Failed
// ones are answered on the spot and left out of what is sent, so one bad identifier doesn't hold
// back the others. Without a client, every well-built request gets the same error.
std::vector<batchAnswer> apiClient::DoBatch(const std::vector<Result<platformRequest>>& requests) {
  std::vector<batchAnswer> answers(requests.size());
  std::vector<platformRequest> sendable;
  // at[j] is the original index of sendable[j]. For a good, a bad and a good request, at is {0,
  // 2}, so the second answer received goes to answers[2]. The two vectors must grow together.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!requests[i]) {
      answers[i] = {std::unexpected(requests[i].error()), true};
    } else if (!client) {
      answers[i] = {fail("CLI 客户端未初始化"), true};
    } else {
      sendable.push_back(*requests[i]);
      at.push_back(i);
    }
  }
  // With nothing left to send, the client isn't called; this also covers a null client, since
  // sendable stays empty then.
  if (sendable.empty()) return answers;
  std::vector<batchAnswer> got = client->DoBatch(sendable);
  // Walks at rather than got, so each sent request is given an answer even if the client returns
  // too few; those left over are flagged false.
  for (std::size_t j = 0; j < at.size(); ++j) {
    answers[at[j]] = j < got.size() ? std::move(got[j])
                                    : batchAnswer{fail("CLI fetch --batch 失败: 响应缺失"), false};
  }
  return answers;
}

// Takes the metrics offline one by one through OfflineMetric. Errors stay in their own slot and
// don't stop the loop.
std::vector<batchAnswer> metricBatchClient::OfflineMetrics(const std::vector<std::string>& ids) {
  std::vector<batchAnswer> answers;
  answers.reserve(ids.size());
  for (const std::string& id : ids) answers.push_back({OfflineMetric(id), true});
  return answers;
}

// Builds the same request as OfflineMetric for each id but sends them together. An id that fails
// the path check keeps its place as an error, so answers[i] still belongs to ids[i].
std::vector<batchAnswer> apiClient::OfflineMetrics(const std::vector<std::string>& ids) {
  std::vector<Result<platformRequest>> requests;
  requests.reserve(ids.size());
  for (const std::string& id : ids) requests.push_back(offlineMetricRequest(id));
  return DoBatch(requests);
}

// ---- single requests ------------------------------------------------------------------------

Result<std::string> apiClient::send(const Result<platformRequest>& request) {
  // The build error comes first, so a bad identifier is reported as such even when there is no
  // client.
  if (!request) return std::unexpected(request.error());
  if (!client) return fail("CLI 客户端未初始化");
  return client->Do(request->method, request->path, request->body);
}

// A null body pointer sends empty text. That differs from a pointer to a JSON null, which is
// written out like any other value. If the body can't be written, the error is returned and
// nothing is sent.
Result<std::string> apiClient::send(std::string_view method, std::string_view path,
                                    const json* body) {
  if (!client) return fail("CLI 客户端未初始化");
  std::string text;
  if (body != nullptr) {
    auto written = jsonx::write(*body);
    if (!written) return std::unexpected(written.error());
    text = std::move(*written);
  }
  return client->Do(method, path, text);
}

// Lets the one-line methods below pass idPath's result straight in: a path error is returned
// unchanged, before the client is looked at or the body is written.
Result<std::string> apiClient::sendTo(std::string_view method, const Result<std::string>& path,
                                      const json* body) {
  if (!path) return std::unexpected(path.error());
  return send(method, *path, body);
}

// Passes method, path and body text on untouched. Unlike the methods built on idPath, it neither
// checks nor escapes the path, so the caller must supply it ready to send.
Result<std::string> apiClient::Do(std::string_view method, std::string_view path,
                                  std::string_view body) {
  if (!client) return fail("CLI 客户端未初始化");
  return client->Do(method, path, body);
}

platformRequest metricAttrConfigRequest() { return {"GET", "/api/metric-attr-config"}; }

platformRequest listMetricProjectsRequest() { return {"GET", "/api/metric-platform/projects"}; }

// The project ID is a query value and not a path segment, so it is escaped without the path check.
// That is why this builder can't fail and returns a plain request.
platformRequest metricDirectoryTreeRequest(std::string_view projectID) {
  return {"GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=" +
                     queryEscape(projectID)};
}

// dirType is used twice, as a path segment and as a query value, and only the path use can fail.
// Type X with limit 20 and offset 40 gives
// "/api/directory/X/search?dirType=X&limit=20&offset=40&orderBy=fileType" followed by the three
// fixed filters. limit and offset are sent as given, with no range check here.
Result<platformRequest> searchWithPaginationRequest(std::string_view dirType,
                                                    std::string_view nameLike,
                                                    std::string_view dirID, std::int64_t limit,
                                                    std::int64_t offset) {
  std::map<std::string, std::string> query = {
      {"dirType", std::string(dirType)},  {"limit", std::to_string(limit)},
      {"offset", std::to_string(offset)}, {"orderBy", "fileType"},
      {"permissionType", "ALL"},          {"resourceOnly", "true"},
      {"searchCategory", "ALL"},
  };
  // Empty filters are left out altogether, so the request doesn't carry "dirId=" or "nameLike="
  // with nothing behind it.
  if (!dirID.empty()) query["dirId"] = std::string(dirID);
  if (!nameLike.empty()) query["nameLike"] = std::string(nameLike);
  auto path = idPath(kDirType, dirType, "/api/directory/", "/search?" + encodeQuery(query));
  if (!path) return std::unexpected(path.error());
  return platformRequest{"GET", std::move(*path)};
}

// Shared by OfflineMetric and the batch OfflineMetrics, so a change to the path or method reaches
// both.
Result<platformRequest> offlineMetricRequest(std::string_view id) {
  auto path = idPath(kMetricID, id, "/api/metric-platform/metrics/", "/offline");
  if (!path) return std::unexpected(path.error());
  return platformRequest{"POST", std::move(*path)};
}

Result<std::string> apiClient::MetricAttrConfig() { return send(metricAttrConfigRequest()); }

Result<std::string> apiClient::CreateMetric(const json& body) {
  return send("POST", "/api/metric-platform/metrics/atomic-metrics", &body);
}

// Fixed to atomic metrics; UpdateMetricByType is the way to the other types.
Result<std::string> apiClient::UpdateMetric(std::string_view id, const json& body) {
  return sendTo("POST", idPath(kMetricID, id, "/api/metric-platform/metrics/atomic-metrics/"),
                &body);
}

// The deletes in this class are POST requests without a body; the path names the action.
// ValidateMetricDeleteImpact isn't called here, so a caller who wants that check must make it
// first.
Result<std::string> apiClient::DeleteMetric(std::string_view id) {
  return sendTo("POST", idPath(kMetricID, id, "/api/metric-platform/metrics/", "/delete"), nullptr);
}

Result<std::string> apiClient::GetMetric(std::string_view id) {
  return sendTo("GET", idPath(kMetricID, id, "/api/metric-platform/metrics/"), nullptr);
}

// The same path as GetMetric with fromDraft=true added. The query goes in as the suffix, so it is
// not escaped along with the id.
Result<std::string> apiClient::GetMetricDraft(std::string_view id) {
  return sendTo("GET", idPath(kMetricID, id, "/api/metric-platform/metrics/", "?fromDraft=true"),
                nullptr);
}

Result<std::string> apiClient::OfflineMetric(std::string_view id) {
  return send(offlineMetricRequest(id));
}

// The type is resolved before the id is checked, so with both wrong the user sees the type error.
// Type "derived" and id 42 lead to "/api/metric-platform/metrics/derived-metrics/42".
Result<std::string> apiClient::UpdateMetricByType(std::string_view id, std::string_view type,
                                                  const json& body) {
  auto segment = metricTypePathSegment(type);
  if (!segment) return std::unexpected(segment.error());
  return sendTo("POST", idPath(kMetricID, id, "/api/metric-platform/metrics/" + *segment + "/"),
                &body);
}

Result<std::string> apiClient::SaveMetricPrecheck(const json& body) {
  return send("POST", "/api/metric-platform/metrics/atomic-metrics/save-precheck", &body);
}

// The counterpart of SaveMetricPrecheck for a metric that already exists: its id sits between the
// collection and the action. Both are limited to the atomic path.
Result<std::string> apiClient::SaveMetricPrecheckForUpdate(std::string_view id, const json& body) {
  return sendTo(
      "POST",
      idPath(kMetricID, id, "/api/metric-platform/metrics/atomic-metrics/", "/save-precheck"),
      &body);
}

Result<std::string> apiClient::ValidateMetricUpdateImpact(std::string_view id, const json& body) {
  return sendTo("POST",
                idPath(kMetricID, id, "/api/metric-platform/metrics/atomic-metrics/",
                       "/validate-update-impact"),
                &body);
}

// Picks its path segment the way UpdateMetricByType does, so the check and the update that follows
// it accept the same types.
Result<std::string> apiClient::ValidateMetricUpdateImpactByType(std::string_view id,
                                                                std::string_view type,
                                                                const json& body) {
  auto segment = metricTypePathSegment(type);
  if (!segment) return std::unexpected(segment.error());
  return sendTo("POST",
                idPath(kMetricID, id, "/api/metric-platform/metrics/" + *segment + "/",
                       "/validate-update-impact"),
                &body);
}

Result<std::string> apiClient::ValidateMetricDeleteImpact(std::string_view id) {
  return sendTo("GET",
                idPath(kMetricID, id, "/api/metric-platform/metrics/", "/validate-delete-impact"),
                nullptr);
}

// Addressed by the metric's ID, since the acceleration has none yet. Update and delete below take
// the acceleration's own ID and don't need the metric's.
Result<std::string> apiClient::CreateMetricAccelerateQuery(std::string_view metricID,
                                                           const json& body) {
  return sendTo(
      "POST",
      idPath(kMetricID, metricID, "/api/metric-platform/metrics/", "/accelerate-queries/add"),
      &body);
}

Result<std::string> apiClient::UpdateMetricAccelerateQuery(std::string_view accelerateID,
                                                           const json& body) {
  return sendTo("POST",
                idPath(kAccelerateID, accelerateID,
                       "/api/metric-platform/metrics/accelerate-queries/", "/update"),
                &body);
}

Result<std::string> apiClient::UpdateMetricAcceleratePriority(
    std::string_view metricID, const std::map<std::string, std::int64_t>& priorities) {
  // Starts from an explicit empty object, so an empty map is sent as {"acceleratePriorities":{}}
  // and not as null. One entry a1 with priority 2 gives {"acceleratePriorities":{"a1":2}}, the
  // number staying a JSON integer.
  json body = {{"acceleratePriorities", json::object()}};
  for (const auto& [id, priority] : priorities) body["acceleratePriorities"][id] = priority;
  return sendTo(
      "POST", idPath(kMetricID, metricID, "/api/metric-platform/metrics/", "/accelerate-priority"),
      &body);
}

Result<std::string> apiClient::DeleteMetricAccelerateQuery(std::string_view accelerateID) {
  return sendTo("POST",
                idPath(kAccelerateID, accelerateID,
                       "/api/metric-platform/metrics/accelerate-queries/", "/delete"),
                nullptr);
}

Result<std::string> apiClient::ListMetricProjects() { return send(listMetricProjectsRequest()); }

Result<std::string> apiClient::CreateMetricProject(const json& body) {
  return send("POST", "/api/metric-platform/projects", &body);
}

Result<std::string> apiClient::MetricDirectoryTree(std::string_view projectID) {
  return send(metricDirectoryTreeRequest(projectID));
}

Result<std::string> apiClient::CreateMetricDirectory(const json& body) {
  return send("POST", "/api/metric-platform/directory/create", &body);
}

Result<std::string> apiClient::AuthorizedDirectoryTree(std::string_view dirType) {
  return sendTo("GET", idPath(kDirType, dirType, "/api/directory/", "/authorized-tree"), nullptr);
}

Result<std::string> apiClient::SearchWithPagination(std::string_view dirType,
                                                    std::string_view nameLike,
                                                    std::string_view dirID, std::int64_t limit,
                                                    std::int64_t offset) {
  return send(searchWithPaginationRequest(dirType, nameLike, dirID, limit, offset));
}

// The keyword is sent even when empty, as "keyword=", unlike the optional filters of
// ListPublicDimensions, which are dropped.
Result<std::string> apiClient::SearchDataSources(std::string_view keyword, std::int64_t limit,
                                                 std::int64_t offset) {
  const std::map<std::string, std::string> query = {
      {"keyword", std::string(keyword)},
      {"limit", std::to_string(limit)},
      {"offset", std::to_string(offset)},
  };
  return send("GET", "/api/ds/list?" + encodeQuery(query), nullptr);
}

Result<std::string> apiClient::CreateMetricTree(const json& body) {
  return send("POST", "/api/metric-platform/metric-tree/add", &body);
}

Result<std::string> apiClient::GetMetricTree(std::string_view id) {
  return sendTo("GET", idPath(kMetricTreeID, id, "/api/metric-platform/metric-tree/"), nullptr);
}

Result<std::string> apiClient::UpdateMetricTreeName(std::string_view id, std::string_view name) {
  const json body = {{"name", std::string(name)}};
  return sendTo("POST", idPath(kMetricTreeID, id, "/api/metric-platform/metric-tree/", "/rename"),
                &body);
}

Result<std::string> apiClient::MoveMetricTree(std::string_view id,
                                              std::string_view newParentDirID) {
  const json body = {{"newParentDirId", std::string(newParentDirID)}};
  return sendTo("POST", idPath(kMetricTreeID, id, "/api/metric-platform/metric-tree/", "/move"),
                &body);
}

// Wraps the value under "config" itself, so callers pass the bare configuration; one that already
// has the outer key would end up nested twice.
Result<std::string> apiClient::UpdateMetricTreeConfig(std::string_view id, const json& config) {
  const json body = {{"config", config}};
  return sendTo("POST",
                idPath(kMetricTreeID, id, "/api/metric-platform/metric-tree/", "/update-config"),
                &body);
}

Result<std::string> apiClient::ListPublicDimensions(std::string_view nameLike,
                                                    std::string_view orderBy, std::int64_t limit,
                                                    std::int64_t offset) {
  std::map<std::string, std::string> query = {
      {"limit", std::to_string(limit)},
      {"offset", std::to_string(offset)},
  };
  // Both filters are optional and are omitted when empty; limit and offset are sent every time.
  if (!nameLike.empty()) query["nameLike"] = std::string(nameLike);
  if (!orderBy.empty()) query["orderBy"] = std::string(orderBy);
  return send("GET", "/api/metric-platform/public-dimensions?" + encodeQuery(query), nullptr);
}

Result<std::string> apiClient::GetPublicDimension(std::string_view id) {
  return sendTo("GET", idPath(kPublicDimID, id, "/api/metric-platform/public-dimensions/"),
                nullptr);
}

// Looked up by dataset, not by dimension, so a bad argument is reported as ds_id.
Result<std::string> apiClient::PublicDimensionFieldMap(std::string_view datasetID) {
  return sendTo("GET",
                idPath(kDatasetID, datasetID, "/api/metric-platform/public-dimensions/dataset/",
                       "/fdId-pubdim-map"),
                nullptr);
}

Result<std::string> apiClient::CreatePublicDimension(const json& body) {
  return send("POST", "/api/metric-platform/public-dimensions", &body);
}

Result<std::string> apiClient::UpdatePublicDimension(std::string_view id, const json& body) {
  return sendTo("POST", idPath(kPublicDimID, id, "/api/metric-platform/public-dimensions/"), &body);
}

// Here the action comes before the id in the path, as in the depend-check and delete calls below,
// so the id is the last segment and no suffix is needed.
Result<std::string> apiClient::ChangePublicDimensionBusinessOwner(std::string_view id,
                                                                  std::string_view owner) {
  const json body = {{"businessOwner", std::string(owner)}};
  return sendTo("POST",
                idPath(kPublicDimID, id, "/api/metric-platform/public-dimensions/business-owner/"),
                &body);
}

Result<std::string> apiClient::CheckPublicDimensionDepend(std::string_view id) {
  return sendTo("GET",
                idPath(kPublicDimID, id, "/api/metric-platform/public-dimensions/depend-check/"),
                nullptr);
}

// Sends the delete straight away; CheckPublicDimensionDepend is a separate call that the caller
// has to make beforehand if dependencies matter.
Result<std::string> apiClient::DeletePublicDimension(std::string_view id) {
  return sendTo("POST", idPath(kPublicDimID, id, "/api/metric-platform/public-dimensions/delete/"),
                nullptr);
}

// A POST although it searches, because the criteria travel as a JSON body instead of a query
// string.
Result<std::string> apiClient::SearchBusinessDictionaries(const json& body) {
  return send("POST", "/api/metric-platform/business-metrics/search", &body);
}

Result<std::string> apiClient::GetBusinessDictionary(std::string_view id) {
  return sendTo("GET", idPath(kBusinessDictID, id, "/api/metric-platform/business-metrics/"),
                nullptr);
}

Result<std::string> apiClient::BusinessDictionaryTree() {
  return send("GET", "/api/directory/BUSINESS_METRIC/unauthorized-tree", nullptr);
}

Result<std::string> apiClient::CreateBusinessDictionary(const json& body) {
  return send("POST", "/api/metric-platform/business-metrics", &body);
}

Result<std::string> apiClient::UpdateBusinessDictionary(std::string_view id, const json& body) {
  return sendTo("POST", idPath(kBusinessDictID, id, "/api/metric-platform/business-metrics/"),
                &body);
}

// The action follows the id here, as for metrics, and not before it as for public dimensions.
Result<std::string> apiClient::DeleteBusinessDictionary(std::string_view id) {
  return sendTo("POST",
                idPath(kBusinessDictID, id, "/api/metric-platform/business-metrics/", "/delete"),
                nullptr);
}

}  // namespace zururirodo::commands
