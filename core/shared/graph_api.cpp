/*
 * Defines the interface's virtual destructor in one place, outside the header.
 */
#include "core/shared/graph_api.h"

namespace hush {

GraphHandlerApi::~GraphHandlerApi() = default;

}  // namespace hush
