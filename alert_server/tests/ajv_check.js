#!/usr/bin/env node
// Validates zone settings documents with npm ajv against zone_settings.draft07.json, for a sensor model with
// n evaluation fields. Usage: node ajv_check.js N FILE...; prints "valid" or "invalid <reason>" per file.
// Like the system's validator, a document naming its detector "ZoneDetector2D" is first renamed to
// "ZoneDetector" with version "2.0".
"use strict";
const fs = require("fs");
const path = require("path");
const Ajv = require("ajv");

const n = Number(process.argv[2]);
const schema = JSON.parse(fs.readFileSync(path.join(__dirname, "zone_settings.draft07.json"), "utf8"));
const fields = schema.properties.Settings.properties.ZoneDetector.properties.EvaluationFields.anyOf[0];
fields.maxItems = n;
fields["x-field-indices"] = n;

const INTEGER = /^[+-]?[0-9]+$/;
const FLOAT = /^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$/;

const ajv = new Ajv({ strict: true, strictTypes: false, strictRequired: false });
// Integer text within [min, max].
ajv.addKeyword({
  keyword: "x-int-range",
  type: "string",
  schemaType: "array",
  validate: (range, text) => INTEGER.test(text) && Number(text) >= range[0] && Number(text) <= range[1],
});
// Number text within [min, max], compared in single precision.
ajv.addKeyword({
  keyword: "x-float-range",
  type: "string",
  schemaType: "array",
  validate: (range, text) => {
    if (!FLOAT.test(text)) return false;
    const v = Math.fround(Number(text));
    return v >= Math.fround(range[0]) && v <= Math.fround(range[1]);
  },
});
// Number text above 0 in single precision.
ajv.addKeyword({
  keyword: "x-positive",
  type: "string",
  schemaType: "boolean",
  validate: (on, text) => !on || (FLOAT.test(text) && Math.fround(Number(text)) > 0),
});
// A version whose major number ("%u" of "%u.%u") is below the given one.
ajv.addKeyword({
  keyword: "x-version",
  type: "string",
  schemaType: "number",
  validate: (below, text) => {
    const m = /^\s*([+-]?)([0-9]+)/.exec(text);
    if (!m) return true; // no number read: major stays 0
    let major = Number(m[2]);
    if (m[1] === "-" && major !== 0) major = 4294967296 - (major % 4294967296);
    return major < below;
  },
});
// No two elements carry the same "index" text.
ajv.addKeyword({
  keyword: "x-unique-index",
  type: "array",
  schemaType: "boolean",
  validate: (on, list) => {
    if (!on) return true;
    const seen = new Set();
    for (const e of list) {
      if (e && typeof e === "object" && typeof e.index === "string") {
        if (seen.has(e.index)) return false;
        seen.add(e.index);
      }
    }
    return true;
  },
});
// Every element's "index" lies in [0, n - 1] ([0, 0] when n is 0).
ajv.addKeyword({
  keyword: "x-field-indices",
  type: "array",
  schemaType: "number",
  validate: (count, list) =>
    list.every((e) => !e || typeof e !== "object" || typeof e.index !== "string" || !INTEGER.test(e.index) ||
      (Number(e.index) >= 0 && Number(e.index) <= Math.max(0, count - 1))),
});

const validate = ajv.compile(schema);
for (const file of process.argv.slice(3)) {
  let doc;
  try {
    doc = JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    console.log("invalid " + e.message);
    continue;
  }
  const settings = doc && doc.Settings;
  if (settings && typeof settings === "object" && "ZoneDetector2D" in settings) {
    settings.ZoneDetector = Object.assign({}, settings.ZoneDetector2D, { version: "2.0" });
    delete settings.ZoneDetector2D;
  }
  console.log(validate(doc) ? "valid" : "invalid " + ajv.errorsText(validate.errors));
}
