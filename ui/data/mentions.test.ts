import { describe, expect, it } from "vitest";
import type { Entity } from "./records";
import { detectMentions, escapeRegExp, mentionCandidates } from "./text";

const entity = (id: string, name: string) => ({ id, name }) as Entity;

// The rule as it reads, one pattern per candidate: the reference the one reading of the
// text must agree with.
function oneByOne(text: string, entities: readonly Entity[]): string[] {
  if (text.trim() === "") return [];
  return entities
    .filter((e) =>
      mentionCandidates(e.name).some((c) => new RegExp(`(?<!\\p{L})${escapeRegExp(c)}(?!\\p{L})`, "iu").test(text)),
    )
    .map((e) => e.id);
}

const BIBLE = [
  entity("jean", "Jean"),
  entity("jeanne", "Jeanne"),
  entity("jp", "Jean-Pierre Lebrun"),
  entity("curie", "Marie Curie"),
  entity("marie", "Marie"),
  entity("elise", "Élise"),
  entity("roi", "Le Roi"),
  entity("lou", "Lou"),
  entity("al", "Al"),
  entity("oedipe", "Œdipe"),
  entity("sisyphe", "Σίσυφος"),
  entity("ramuz", "C.-F. Ramuz"),
  entity("twin", "  marie  "),
  entity("pierre", "Pierre"),
];

describe("detectMentions reads the text once and finds what the rule finds", () => {
  it.each([
    ["JEAN arriva.", ["jean"]],
    ["Jeanne arriva.", ["jeanne"]],
    ["l'Jean, puis Jean2", ["jean"]],
    ["Jeanne et Jean", ["jean", "jeanne"]],
    ["Jean-Pierre Lebrun entra.", ["jean", "jp", "pierre"]],
    ["Pierre Lebrun seul", ["jp", "pierre"]],
    ["Marie Curie sourit.", ["curie", "marie", "twin"]],
    ["Jean-Marie Curie", ["jean", "curie", "marie", "twin"]],
    ["Curie, seule.", ["curie"]],
    ["Mariette et Mariel", []],
    ["Elise, sans accent", []],
    ["ÉLISE et élise", ["elise"]],
    ["Le roi est mort, vive le ROI", ["roi"]],
    ["Lou et Al", ["lou"]],
    ["ŒDIPE", ["oedipe"]],
    ["ΣΊΣΥΦΟΣ", ["sisyphe"]],
    ["C.-F. Ramuz écrivait", ["ramuz"]],
    ["CxFx Ramuz", ["ramuz"]],
    ["c.-f.", ["ramuz"]],
    ["Jean\nMarie", ["jean", "curie", "marie", "twin"]],
    ["   \n ", []],
    ["", []],
  ])("%j", (text, ids) => {
    expect(detectMentions(text, BIBLE)).toEqual(ids);
    expect(oneByOne(text, BIBLE)).toEqual(ids);
  });

  it("answers for the entries it is given, whatever it read before", () => {
    expect(detectMentions("Jean et Paris", BIBLE)).toEqual(["jean"]);
    const other = [entity("p", "Paris"), entity("j2", "Jean")];
    expect(detectMentions("Jean et Paris", other)).toEqual(["p", "j2"]);
    expect(detectMentions("Jean et Paris", [entity("x", "Paris"), entity("y", "Jean")])).toEqual(["x", "y"]);
    expect(detectMentions("Jean et Paris", BIBLE)).toEqual(["jean"]);
  });

  it("finds every entry a long text names, wherever it first names it", () => {
    const letter = (code: number) => String.fromCharCode(code);
    const names = Array.from({ length: 60 }, (_, i) => entity(`e${i}`, `Nom${letter(65 + (i % 26))}${letter(97 + Math.floor(i / 26))}`));
    const words = names.map((e) => e.name).reverse();
    const text = `${"Un texte sans nom. ".repeat(2000)}${words.filter((_, i) => i % 3 !== 0).join(" et ")}.`;
    expect(detectMentions(text, names)).toEqual(oneByOne(text, names));
    expect(detectMentions(text, names)).toHaveLength(40);
  });
});
