// Decodes a heatshrink stream with the heatshrink-ts package, a peer decoder for the tests.
//
//     node heatshrink_ts_decode.js PACKAGE_FOLDER WINDOW_BITS LOOKAHEAD_BITS INPUT OUTPUT
const fs = require('fs');
const path = require('path');

const [folder, windowBits, lookaheadBits, input, output] = process.argv.slice(2);
const { HeatshrinkDecoder } = require(path.join(folder, 'node_modules', 'heatshrink-ts'));
const decoder = new HeatshrinkDecoder(Number(windowBits), Number(lookaheadBits), 64);
decoder.process(new Uint8Array(fs.readFileSync(input)));
fs.writeFileSync(output, Buffer.from(decoder.getOutput()));
