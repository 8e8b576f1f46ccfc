// Reads a PCD file with @loaders.gl/pcd: prints the vertex count, then x y z of every point, one per line.
// Usage: node read_pcd.cjs <npm-peers directory> <file.pcd>
const peers = require('path').resolve(process.argv[2]);
const req = require('module').createRequire(peers + '/package.json');
const {parse} = req('@loaders.gl/core');
const {PCDLoader} = req('@loaders.gl/pcd');
const fs = require('fs');

(async () => {
  const data = await parse(fs.readFileSync(process.argv[3]), PCDLoader);
  const p = data.attributes.POSITION.value;
  const lines = [String(data.header.vertexCount)];
  for (let i = 0; i < p.length; i += 3) lines.push(p[i] + ' ' + p[i + 1] + ' ' + p[i + 2]);
  process.stdout.write(lines.join('\n') + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
