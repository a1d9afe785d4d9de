import { describe, expect, it } from "vitest";
import { freshEntity, freshNode, freshProject, type Entity, type EntityKind, type Relation } from "../data/records";
import { DOSSIER_BUDGET, buildDossier, clipText } from "./dossier";

const NOW = "2024-05-01T10:00:00.000Z";

function project(title: string, more: { genre?: string | null; synopsis?: string | null } = {}) {
  return { ...freshProject("p1", title, NOW), ...more };
}

function chapter(title: string, synopsis: string | null = null) {
  return { ...freshNode("n1", { projectId: "p1", parentId: null, kind: "chapter", title, position: 0 }, NOW), synopsis };
}

function entity(
  id: string,
  name: string,
  kind: EntityKind = "character",
  more: { summary?: string | null; fields?: Record<string, string> } = {},
): Entity {
  return { ...freshEntity(id, { projectId: "p1", kind, name, fields: more.fields ?? {} }, NOW), summary: more.summary ?? null };
}

const NOUNS: Record<EntityKind, string> = { character: "personnage", place: "lieu", object: "objet", faction: "faction" };

/** An entry whose block in the dossier is exactly `length` characters long. */
function sized(id: string, name: string, kind: EntityKind, length: number): Entity {
  let rest = length - `${name} — ${NOUNS[kind]}`.length;
  const fields: Record<string, string> = {};
  // Field lines of 156 characters ("\nF1 : " and 150 letters) until the summary can take the rest.
  for (let i = 1; rest > 301; i++) {
    fields[`F${i}`] = "f".repeat(150);
    rest -= 156;
  }
  return entity(id, name, kind, { summary: "s".repeat(rest - 1), fields });
}

function relation(from: string, label: string, to: string): Relation {
  return { id: `${from}-${to}`, fromEntity: from, toEntity: to, label, createdAt: NOW };
}

describe("clipText", () => {
  it.each([
    { name: "exactly the limit stays whole", text: "a".repeat(320), expected: "a".repeat(320) },
    { name: "longer is cut and marked", text: "a".repeat(400), expected: `${"a".repeat(320)}\u2026` },
    { name: "white space runs become one space", text: "  Il\u00a0 pleut\n\n\tsur  la lagune  ", expected: "Il pleut sur la lagune" },
    { name: "the cut loses its trailing space", text: `${"a".repeat(319)} bbbb`, expected: `${"a".repeat(319)}\u2026` },
    { name: "runs are merged before measuring", text: `${"a".repeat(160)}      ${"b".repeat(159)}`, expected: `${"a".repeat(160)} ${"b".repeat(159)}` },
    { name: "a pair cut in half is left out", text: `${"a".repeat(319)}\u{1F30A}bcd`, expected: `${"a".repeat(319)}\u2026` },
    { name: "a whole pair at the end of the cut stays", text: `${"a".repeat(318)}\u{1F30A}bcd`, expected: `${"a".repeat(318)}\u{1F30A}\u2026` },
  ])("$name", ({ text, expected }) => {
    const out = clipText(text, 320);
    expect(out).toBe(expected);
    // Never a lone surrogate: the engine refuses text that is not valid Unicode.
    expect(out).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});

describe("buildDossier", () => {
  it("is empty with no project, no node and no entry named", () => {
    expect(buildDossier(null, null, "Il pleuvait sur la lagune.", [entity("e1", "Briant")], [])).toBe("");
  });

  it.each([
    { genre: null, expected: "Le manuscrit s'intitule « Deux ans  de vacances »." },
    { genre: "  ", expected: "Le manuscrit s'intitule « Deux ans  de vacances »." },
    { genre: " roman d'aventures ", expected: "Le manuscrit s'intitule « Deux ans  de vacances », roman d'aventures." },
  ])("names the manuscript as stored, with genre $genre", ({ genre, expected }) => {
    expect(buildDossier(project("Deux ans  de vacances", { genre }), null, "", [], [])).toBe(expected);
  });

  it("gives the synopses clipped, and the chapter's title trimmed", () => {
    const longSynopsis = `Quinze garçons   échouent sur une île. ${"x".repeat(400)}`;
    const dossier = buildDossier(
      project("Deux ans de vacances", { synopsis: longSynopsis }),
      chapter("  Chapitre I ", " Le schooner\tà la dérive "),
      "",
      [],
      [],
    );
    expect(dossier).toBe(
      [
        "Le manuscrit s'intitule « Deux ans de vacances ».",
        clipText(longSynopsis, 320),
        "Passage en cours : « Chapitre I ».",
        "Ce que ce passage doit faire : Le schooner à la dérive",
      ].join("\n\n"),
    );
    expect(clipText(longSynopsis, 320)).toHaveLength(321);
    // A blank title and blank synopses add nothing.
    expect(buildDossier(project("T", { synopsis: " " }), chapter("   ", "\n"), "", [], [])).toBe("Le manuscrit s'intitule « T ».");
  });

  it("orders the entries by where the passage first names them", () => {
    const entities = [
      entity("gordon", "Gordon"),
      entity("port", "Port Gordon", "place"), // named here only through "Gordon": same place, list order
      entity("doniphan", "Jacques Doniphan"), // named only through its second word
      entity("briant", "Briant"),
      entity("jean", "Jean"), // not in "Jeanne"
    ];
    const around = "Briant regarda Jeanne. DONIPHAN haussa les épaules, puis Gordon parla. Briant se tut.";
    const dossier = buildDossier(null, null, around, entities, []);
    expect(dossier).toBe(
      ["Briant — personnage", "Jacques Doniphan — personnage", "Gordon — personnage", "Port Gordon — lieu"].join("\n\n"),
    );
  });

  it("writes an entry's summary and its first six filled fields in key order, clipped", () => {
    const fields = {
      Âge: "14 ans",
      Rôle: "  ",
      Apparence: "grand, " + "très ".repeat(60) + "brun",
      Voix: "",
      Désir: "rentrer",
      Faille: "orgueil",
      Famille: "Auckland",
      Ami: "Moko",
      Chien: "Phann",
    };
    const dossier = buildDossier(null, null, "Briant", [entity("b", "Briant", "character", { summary: " Le chef\n de l'île ", fields })], []);
    expect(dossier).toBe(
      [
        "Briant — personnage",
        "Le chef de l'île",
        "Âge : 14 ans",
        `Apparence : ${clipText(fields.Apparence, 160)}`,
        "Désir : rentrer",
        "Faille : orgueil",
        "Famille : Auckland",
        "Ami : Moko",
      ].join("\n"),
    );
    expect(clipText(fields.Apparence, 160).endsWith("\u2026")).toBe(true);
  });

  it("stops at the first entry over the budget and links only the entries kept", () => {
    const heads = project("Deux ans de vacances", { synopsis: "s".repeat(300) });
    const room = DOSSIER_BUDGET - ("Le manuscrit s'intitule « Deux ans de vacances ».".length + 1 + 300);
    const relations = [
      relation("gordon", "admire", "briant"),
      relation("briant", "se méfie de", "doniphan"),
      relation("briant", "commande", "briant"),
      relation("moko", "sert", "briant"),
    ];
    const around = "Briant, puis Doniphan, puis Gordon et Moko.";
    const firstLines = (briantLength: number) => {
      // Doniphan, named second, never fits; Gordon and Moko, small, would fit after Briant
      // but are not tried once Doniphan did not.
      const entities = [sized("briant", "Briant", "character", briantLength), entity("gordon", "Gordon"), entity("moko", "Moko")];
      const dossier = buildDossier(heads, null, around, [...entities, sized("doniphan", "Doniphan", "character", 400)], relations);
      return dossier.split("\n\n").map((b) => (b.startsWith("Entre eux") ? b : b.split("\n")[0]));
    };
    const kept = ["Le manuscrit s'intitule « Deux ans de vacances ».", "s".repeat(300), "Briant — personnage", "Entre eux :\nBriant commande Briant"];
    expect(firstLines(room - 40)).toEqual(kept);
    expect(firstLines(room)).toEqual(kept);
    // One character more and the first entry does not fit: none is given, and no link.
    expect(firstLines(room + 1)).toEqual(kept.slice(0, 2));
  });

  it("counts only the blocks' own lengths, not the empty lines between them", () => {
    // Three blocks of 466 characters make 1398 with the separators left out (1402 with them).
    const entities = [sized("a", "Amulette", "object", 466), sized("b", "Boussole", "object", 466), sized("c", "Couteau", "object", 466)];
    const dossier = buildDossier(null, null, "Amulette, Boussole, Couteau", entities, []);
    expect(dossier.split("\n\n").map((b) => b.length)).toEqual([466, 466, 466]);
  });

  it("lists the links among kept entries in the relations' order, under one heading", () => {
    const entities = [entity("b", "Briant"), entity("g", "Gordon"), entity("s", "Sloughi", "object")];
    const relations = [relation("g", "admire", "b"), relation("b", "repère", "s"), relation("b", "défie", "x")];
    expect(buildDossier(null, null, "Gordon et Briant.", entities, relations)).toBe(
      "Gordon — personnage\n\nBriant — personnage\n\nEntre eux :\nGordon admire Briant",
    );
  });
});
