/*
 * Builds the schema text by putting one number between two fixed pieces of JSON. The pieces are
 * raw string literals that become valid JSON only when joined, and the text is not parsed or
 * checked here. Object kinds used in several places stand once under "definitions" and are reached
 * by "$ref"; a property missing from its object's "required" list, such as a zone's "pin" or
 * "zMin", may be left out. VigilJsonValidator attaches its checks by paths into this text, such as
 * "#/definitions/Zone/properties/index", so a renamed or moved property needs the same change
 * there.
 */
#include "alert_server/vigil_json_schema.h"

namespace solvane {
namespace vigil {

namespace {

// Everything up to and including the "maxItems" of "EvaluationFields".
const char* const kHead = R"({
  "definitions": {
    "Point": {
      "type": "object",
      "properties": {
        "x": { "type": "string" },
        "y": { "type": "string" }
      },
      "required": ["x", "y"]
    },
    "Polygon": {
      "type": "object",
      "properties": {
        "Points": { "type": "array", "minItems": 3, "maxItems": 16, "items": [{ "$ref": "#/definitions/Point" }] }
      },
      "required": ["Points"]
    },
    "Rectangle": {
      "type": "object",
      "properties": {
        "rotation": { "type": "string" },
        "Points": { "type": "array", "minItems": 2, "maxItems": 2, "items": [{ "$ref": "#/definitions/Point" }] }
      },
      "required": ["rotation", "Points"]
    },
    "Sector": {
      "type": "object",
      "properties": {
        "minAngle": { "type": "string" },
        "maxAngle": { "type": "string" },
        "radius": { "type": "string" }
      },
      "required": ["minAngle", "maxAngle", "radius"]
    },
    "Zone": {
      "type": "object",
      "properties": {
        "name": { "type": "string", "minLength": 1, "maxLength": 20 },
        "index": { "type": "string" },
        "pin": { "type": "string" },
        "zMin": { "type": "string" },
        "zMax": { "type": "string" },
        "shape": { "type": "string", "oneOf": ["sector", "rectangle", "polygon"] },
        "Sector": { "$ref": "#/definitions/Sector" },
        "Polygon": { "$ref": "#/definitions/Polygon" },
        "Rectangle": { "$ref": "#/definitions/Rectangle" }
      },
      "required": ["name", "index", "shape"]
    },
    "ExclusionZone": {
      "type": "object",
      "properties": {
        "name": { "type": "string", "minLength": 1, "maxLength": 20 },
        "zMin": { "type": "string" },
        "zMax": { "type": "string" },
        "shape": { "type": "string", "oneOf": ["sector", "rectangle", "polygon"] },
        "Sector": { "$ref": "#/definitions/Sector" },
        "Polygon": { "$ref": "#/definitions/Polygon" },
        "Rectangle": { "$ref": "#/definitions/Rectangle" }
      },
      "required": ["name", "shape"]
    },
    "EvaluationField": {
      "type": "object",
      "properties": {
        "name": { "type": "string", "minLength": 1, "maxLength": 20 },
        "index": { "type": "string" },
        "Zones": { "type": "array", "minItems": 1, "maxItems": 128, "items": [{ "$ref": "#/definitions/Zone" }] }
      },
      "required": ["name", "index", "Zones"]
    }
  },
  "type": "object",
  "properties": {
    "Settings": {
      "type": "object",
      "properties": {
        "ZoneDetector": {
          "type": "object",
          "properties": {
            "version": { "type": "string" },
            "debounceTimeMs": { "type": "string" },
            "sensitivity": { "type": "string" },
            "triggerActiveLevel": { "type": "string", "oneOf": ["high", "low"] },
            "useSoftwareAPICommand": { "type": "string", "oneOf": ["false", "true"] },
            "ExclusionZones": {
              "type": "array", "minItems": 0, "maxItems": 32, "items": [{ "$ref": "#/definitions/ExclusionZone" }]
            },
            "EvaluationFields": {
              "type": "array", "minItems": 0, "maxItems": )";

// Continues straight after the number, so it has to begin with the comma that ends "maxItems". The
// closing brackets here match those opened in kHead, and a level added in one piece must be closed
// in the other. A closing parenthesis followed by a double quote would end the literal early and
// cannot appear in the text.
const char* const kTail = R"(, "items": [{ "$ref": "#/definitions/EvaluationField" }]
            }
          },
          "required": ["version", "debounceTimeMs", "sensitivity", "triggerActiveLevel", "ExclusionZones",
                       "EvaluationFields"]
        }
      },
      "required": ["ZoneDetector"]
    }
  },
  "required": ["Settings"]
}
)";

}  // namespace

// The number must be converted first: kHead plus a std::string gives a std::string, whereas two
// char pointers cannot be added. With n = 4 the joined text reads "maxItems": 4, "items": and so
// on; with n = 0 the schema admits only an empty "EvaluationFields" array.
std::string createJSONSchema(unsigned int n) { return kHead + std::to_string(n) + kTail; }

}  // namespace vigil
}  // namespace solvane
