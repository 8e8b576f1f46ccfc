#pragma once
// The JSON schema of the external zone settings document, for a sensor model with n evaluation fields.
#include <string>

namespace solvane {
namespace vigil {

// Schema text in the settings library's dialect: "definitions" (Point, Polygon, Rectangle, Sector, Zone,
// ExclusionZone, EvaluationField), then the root's "type", "properties" and "required". Scalars are strings,
// arrays list their element as a one-entry "items" list, allowed texts are plain strings under "oneOf".
// Only the "maxItems" of "EvaluationFields" depends on n.
std::string createJSONSchema(unsigned int n);

}  // namespace vigil
}  // namespace solvane
