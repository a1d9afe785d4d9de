import { describe, expect, it } from "vitest";
import { ENTITY_KIND_LABELS, ENTITY_KIND_TITLES, MENTION_MIN_CHARS, NODE_KIND_LABELS } from "./kinds";
import type { Entity } from "./records";
import { entityRecord } from "./testing/records";
import { countHtmlWords, cutTitle, detectMentions, escapeRegExp, htmlToText, mentionCandidates } from "./text";

const entity = (id: string, name: string) => entityRecord(id, name);

describe("escapeRegExp", () => {
  it.each([".", "*", "+", "?", "^", "$", "{", "}", "(", ")", "|", "[", "]", "\\"])(
    "escapes %s and the result matches it literally with the u flag",
    (ch) => {
      const escaped = escapeRegExp(`a${ch}b`);
      expect(escaped).toBe(`a\\${ch}b`);
      const re = new RegExp(`^${escaped}$`, "u");
      expect(re.test(`a${ch}b`)).toBe(true);
    },
  );

  it("leaves other characters alone", () => {
    expect(escapeRegExp("Jean-Luc d'Arc / é 1")).toBe("Jean-Luc d'Arc / é 1");
  });
});

describe("htmlToText", () => {
  it.each([
    ["", ""],
    ["<p></p>", ""],
    ["<p>Bonjour</p>", "Bonjour"],
    ["<p>Un</p><p>Deux</p>", "Un\nDeux"],
    ["<h1>Titre</h1><p>Texte</p>", "Titre\nTexte"],
    ["<ul><li><p>a</p></li><li><p>b</p></li></ul>", "a\nb"],
    ["<blockquote><p>cité</p></blockquote><pre>code</pre>", "cité\ncode"],
    ["<p>un <strong>mot</strong> <em>fort</em></p>", "un mot fort"],
    ["<p>a&nbsp;b &amp; c &lt;d&gt;</p>", "a\u00a0b & c <d>"],
    ["<p>ligne<br>suivante</p>", "ligne\nsuivante"],
    ["<p>fin<br></p><p>début</p>", "fin\ndébut"],
    ["<p>a<br><br>b</p>", "a\n\nb"],
    ["<p>Un</p>\n  <p>Deux</p>", "Un\nDeux"],
    ["texte nu", "texte nu"],
    ["<p>a</p><script>alert(1)</script><style>p{}</style>", "a"],
  ])("%j gives %j", (html, text) => {
    expect(htmlToText(html)).toBe(text);
  });

  it("keeps the words on both sides of a hard break apart", () => {
    const text = htmlToText("<p>il vit Jean<br>Marie partit</p>");
    expect(detectMentions(text, [entity("j", "Jean")])).toEqual(["j"]);
    expect(text).not.toContain("JeanMarie");
  });

  it("separates a name ending one paragraph from a capital starting the next", () => {
    const text = htmlToText("<p>Elle regardait Jean</p><p>Puis elle partit.</p>");
    expect(text).toBe("Elle regardait Jean\nPuis elle partit.");
    expect(detectMentions(text, [entity("j", "Jean")])).toEqual(["j"]);
  });

  it("parses into an inert document: no handler runs, nothing reaches the live page", () => {
    const marker = "__ardelHtmlToTextRan";
    const html = `<img src="x" onerror="window.${marker}=1"><p>texte</p><script>window.${marker}=1</script>`;
    const before = document.body.innerHTML;
    expect(htmlToText(html)).toBe("texte");
    expect((window as unknown as Record<string, unknown>)[marker]).toBeUndefined();
    expect(document.body.innerHTML).toBe(before);
  });
});

describe("detectMentions", () => {
  const jean = entity("jean", "Jean");
  it.each([
    ["Jeanne est venue.", [jean], []],
    ["JEAN est venu.", [jean], ["jean"]],
    ["C'est l'Jean d'hier.", [jean], ["jean"]],
    ["Jean2 a parlé.", [jean], ["jean"]],
    ["«Jean»", [jean], ["jean"]],
    ["   ", [jean], []],
    ["", [jean], []],
    ["Le Roi parla.", [entity("roi", "Le Roi")], ["roi"]],
    ["Le vieux roi parla.", [entity("roi", "Le Roi")], ["roi"]],
    ["Le chat.", [entity("roi", "Le Roi")], []],
    ["Al est là, AL aussi.", [entity("al", "Al")], []],
    ["Elise arrive.", [entity("elise", "Élise")], []],
    ["ÉLISE arrive.", [entity("elise", "Élise")], ["elise"]],
    ["Ce n'est pas Jeanjean.", [jean], []],
    ["Le prix (3.5) monte.", [entity("p", "(3.5)")], ["p"]],
    ["Le prix 3x5 monte.", [entity("p", "3.5")], []],
    ["  Anne  ", [entity("a", "  Anne  ")], ["a"]],
  ] as const)("%j with %j", (text, entities, ids) => {
    expect(detectMentions(text, entities as unknown as Entity[])).toEqual(ids);
  });

  it("answers in entry order, each entry once", () => {
    const entities = [entity("b", "Bruno"), entity("a", "Anne"), entity("c", "Claire")];
    expect(detectMentions("Anne et Bruno, Anne encore.", entities)).toEqual(["b", "a"]);
  });

  it("tries the whole name, then each long word, without repeats", () => {
    expect(mentionCandidates("  Le Roi  Roi ")).toEqual(["Le Roi  Roi", "Roi"]);
    expect(mentionCandidates("Li")).toEqual([]);
    expect(MENTION_MIN_CHARS).toBe(3);
  });
});

describe("kind labels", () => {
  it("names node and entry kinds in French", () => {
    expect(NODE_KIND_LABELS).toEqual({ part: "Partie", chapter: "Chapitre", scene: "Scène" });
    expect(ENTITY_KIND_LABELS).toEqual({
      character: "Personnage",
      place: "Lieu",
      object: "Objet",
      faction: "Faction",
    });
    expect(ENTITY_KIND_TITLES).toEqual({
      character: "Personnages",
      place: "Lieux",
      object: "Objets",
      faction: "Factions",
    });
  });
});

describe("imported chapters", () => {
  it.each([
    ["", 0],
    ["<p></p>", 0],
    ["<p>a</p><p>b</p>", 2],
    ["un<br>deux", 2],
    ["a &amp; b", 3],
    ["x < y", 3],
  ])("counts %j as %i words", (html, words) => {
    expect(countHtmlWords(html)).toBe(words);
  });

  it("never cuts inside a surrogate pair", () => {
    expect(cutTitle("ab😀c", 3)).toBe("ab😀");
    expect(cutTitle("court")).toBe("court");
  });
});
