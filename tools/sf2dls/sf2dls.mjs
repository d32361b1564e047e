// Writes a SoundFont as a DLS bank: node sf2dls.mjs IN.sf2 OUT.dls
import fs from "node:fs";
import { SoundBankLoader } from "spessasynth_core";

if (process.argv.length !== 4) {
  console.error("usage: node sf2dls.mjs IN.sf2 OUT.dls");
  process.exit(2);
}
const input = fs.readFileSync(process.argv[2]);
const bank = SoundBankLoader.fromArrayBuffer(input.buffer.slice(input.byteOffset, input.byteOffset + input.byteLength));
const out = process.argv[3];
fs.writeFileSync(out + ".tmp", Buffer.from(bank.writeDLS()));
fs.renameSync(out + ".tmp", out);
