import { describe, expect, it } from "vitest";
import { answerToHtml, cleanAnswerLines, escapeText, stripMarkdown } from "./answerText";

describe("stripMarkdown", () => {
  it.each([
    ["# Titre", "Titre"],
    ["   ###### Titre", "Titre"],
    ["####### sept", "# sept"],
    ["> Une citation", "Une citation"],
    ["  >Serrée", "Serrée"],
    ["Il **pleut** fort", "Il pleut fort"],
    ["Il __pleut__ fort", "Il pleut fort"],
    ["Il *pleut* et _vente_", "Il pleut et vente"],
    ["**a** et **b**", "a et b"],
    // A multiplication with spaces keeps its asterisks.
    ["3 * 4 * 5", "3 * 4 * 5"],
    ["* pas fermé", "* pas fermé"],
    // Underscores inside a word stay.
    ["nom_de_fichier", "nom_de_fichier"],
    ["un _mot_ souligné", "un mot souligné"],
    ["élan_à_part_", "élan_à_part_"],
    ["  espacé  ", "espacé"],
  ])("%j gives %j", (line, expected) => {
    expect(stripMarkdown(line)).toBe(expected);
  });
});

describe("cleanAnswerLines", () => {
  it.each([
    ["CRLF and lone CR end lines", "Un.\r\nDeux.\rTrois.", ["Un.", "Deux.", "Trois."]],
    ["fences and rules go", "```text\nUn.\n```\n~~~\n---\n * * *\n***\n___\nDeux.", ["Un.", "* * *", "Deux."]],
    ["empty lines go", "\n\nUn.\n   \n\nDeux.\n", ["Un.", "Deux."]],
    ["Markdown marks go", "# Titre\n**Un** mot.", ["Titre", "Un mot."]],
    ["an introduction with voici goes", "Voici une version corrigée :\nIl pleut.", ["Il pleut."]],
    ["an introduction with voilà goes", "VOILÀ ce que je propose:\nIl pleut.\nIl vente.", ["Il pleut.", "Il vente."]],
    ["bien sûr, without its circumflex too", "Bien sur, voici :\nIl pleut.", ["Il pleut."]],
    ["certainement", "Certainement ! La suite :  \nIl pleut.", ["Il pleut."]],
    ["avec plaisir", "**Avec plaisir :**\nIl pleut.", ["Il pleut."]],
    ["d'accord with a typographic apostrophe", "D\u2019accord, la voici :\nIl pleut.", ["Il pleut."]],
    ["a lone introduction line stays", "Voici :", ["Voici :"]],
    ["a first line that is text stays", "Voici la pluie, dit-il.\nIl rentra.", ["Voici la pluie, dit-il.", "Il rentra."]],
    ["an opening that goes on as a word is no introduction", "Voicien :\nIl pleut.", ["Voicien :", "Il pleut."]],
    ["text after the colon makes it a sentence", "Voici le plan : partir.\nIl pleut.", ["Voici le plan : partir.", "Il pleut."]],
    ["more than 70 characters before the colon is text", `Voici ${"x".repeat(70)} :\nIl pleut.`, [`Voici ${"x".repeat(70)} :`, "Il pleut."]],
    ["70 characters before the colon is still one", `Voici ${"x".repeat(69)}:\nIl pleut.`, ["Il pleut."]],
    ["only the first line is looked at", "Il pleut.\nVoici :\nIl vente.", ["Il pleut.", "Voici :", "Il vente."]],
    ["nothing", "", []],
  ])("%s", (_, answer, expected) => {
    expect(cleanAnswerLines(answer)).toEqual(expected);
  });
});

describe("escapeText", () => {
  it("escapes what HTML reads as markup and leaves quotes", () => {
    expect(escapeText(`<b>"l'a" & </b>`)).toBe(`&lt;b&gt;"l'a" &amp; &lt;/b&gt;`);
  });
});

describe("answerToHtml", () => {
  it.each([
    ["one line gives text without an element", "Il pleut.", "Il pleut."],
    ["several lines give one paragraph each", "Il pleut.\n\nIl vente.", "<p>Il pleut.</p><p>Il vente.</p>"],
    ["text is escaped, never markup", "<img src=x onerror=alert(1)> & co", "&lt;img src=x onerror=alert(1)&gt; &amp; co"],
    ["escaped in paragraphs too", "a < b\n<script>x</script>", "<p>a &lt; b</p><p>&lt;script&gt;x&lt;/script&gt;</p>"],
    ["the introduction is not written", "Voici :\nIl pleut.\nIl vente.", "<p>Il pleut.</p><p>Il vente.</p>"],
    ["an answer that cleans to nothing gives nothing", "```\n---\n\n", ""],
  ])("%s", (_, answer, expected) => {
    expect(answerToHtml(answer)).toBe(expected);
  });
});
