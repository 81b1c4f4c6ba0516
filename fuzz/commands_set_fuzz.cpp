// The --set parser: each input line is one entry applied to one object, as
// `zururirodo create --set a.b=1 --set c=[...]` would; the value typing on
// its own too. Any entry either applies or is refused with one of the two
// messages applyMetricSetFlags documents (no "=" or an empty key; a key path
// deeper than the JSON writer goes), and the object stays writable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/internal/body.h"
#include "jsonx/jsonx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace commands = zururirodo::commands;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= text.size() && entries.size() < 64) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    entries.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  nlohmann::json object = nlohmann::json::object();
  auto applied = commands::applyMetricSetFlags(object, entries);
  if (!applied) {
    const std::string& m = applied.error().message();
    if (!m.starts_with("--set 格式错误，应为 key=value: ") && !m.starts_with("--set 键路径层级过深（最多 ")) {
      std::abort();
    }
  }
  if (!object.is_object()) std::abort();
  (void)zururirodo::jsonx::write(object);

  const nlohmann::json value = commands::parseMetricSetValue(text);
  (void)zururirodo::jsonx::write(value);

  (void)commands::validatePathParam("metric_id", text);
  return 0;
}
