#pragma once
// One raw sensor packet as received: header and body, shared and immutable.
#include <memory>
#include <vector>

namespace solvane {
namespace client {

struct SensorClient {
  using ResultType = std::shared_ptr<const std::vector<char>>;
};

}  // namespace client
}  // namespace solvane
