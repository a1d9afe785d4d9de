// Embedding vectors for the coherence reader's unit tests (never imported by the page): 64
// values drawn from the text, so the same text always gives the same vector and two
// different texts nearly orthogonal ones, as the inference-server stand-in answers.
import { changeHash } from "../chunking";

export function fakeVector(text: string): number[] {
  let h = parseInt(changeHash(text).slice(0, 8), 16) || 1;
  return Array.from({ length: 64 }, () => {
    h ^= h << 13;
    h ^= h >>> 17;
    h ^= h << 5;
    return (h >>> 0) / 2 ** 32 - 0.5;
  });
}
