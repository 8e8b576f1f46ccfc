// Independent reader of LAS/LAZ files for the writer's tests. Prints one fact per line.
//   node las_peer.js las <file.las>   @loaders.gl/las: header fields and every point (scaled x y z, intensity,
//                                     classification)
//   node las_peer.js laz <file.laz>   laz-perf: point format, record length, count and every decoded record as hex
// NODE_PATH must name tools/npm-peers/node_modules.
'use strict';
const fs = require('fs');

function print(lines) {
  process.stdout.write(lines.join('\n') + '\n');
}

async function readLas(file) {
  const {parse} = require('@loaders.gl/core');
  const {LASLoader} = require('@loaders.gl/las');
  const mesh = await parse(fs.readFileSync(file), LASLoader, {las: {fp64: true}, worker: false});
  const h = mesh.loaderData;
  const out = [
    `format ${h.pointsFormatId}`,
    `length ${h.pointsStructSize}`,
    `count ${h.pointsCount}`,
    `scale ${h.scale.join(' ')}`,
    `offset ${h.offset.join(' ')}`,
    `mins ${h.mins.join(' ')}`,
    `maxs ${h.maxs.join(' ')}`,
  ];
  const n = mesh.header.vertexCount;
  const pos = n ? mesh.attributes.POSITION.value : [];
  const intensity = n ? mesh.attributes.intensity.value : [];
  const classification = n ? mesh.attributes.classification.value : [];
  for (let i = 0; i < n; ++i)
    out.push(`point ${pos[3 * i]} ${pos[3 * i + 1]} ${pos[3 * i + 2]} ${intensity[i]} ${classification[i]}`);
  print(out);
}

async function readLaz(file) {
  const {createLazPerf} = require('laz-perf');
  const lp = await createLazPerf();
  const data = fs.readFileSync(file);
  const filePtr = lp._malloc(data.length);
  lp.HEAPU8.set(data, filePtr);
  const laszip = new lp.LASZip();
  laszip.open(filePtr, data.length);
  const count = laszip.getCount();
  const length = laszip.getPointLength();
  const out = [`format ${laszip.getPointFormat()}`, `length ${length}`, `count ${count}`];
  const pointPtr = lp._malloc(length);
  for (let i = 0; i < count; ++i) {
    laszip.getPoint(pointPtr);
    out.push('record ' + Buffer.from(lp.HEAPU8.subarray(pointPtr, pointPtr + length)).toString('hex'));
  }
  laszip.delete();
  lp._free(pointPtr);
  lp._free(filePtr);
  print(out);
}

const [mode, file] = process.argv.slice(2);
(mode === 'laz' ? readLaz(file) : readLas(file)).catch((e) => {
  console.error(String(e && e.stack ? e.stack : e));
  process.exit(1);
});
