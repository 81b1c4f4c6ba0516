/*
 * Rethrows a captured exception to sort it by type into an Error.
 */
#include "base/error.h"

#include <new>
#include <stdexcept>

namespace zururirodo {

Error uncaughtError(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, its base, which would otherwise take it.
    return Error("内存不足，命令已中止");
  } catch (const std::exception& ex) {
    return Error(std::string("内部错误，命令已中止: ") + ex.what());
  } catch (...) {
    return Error("内部错误，命令已中止");
  }
}

}  // namespace zururirodo
