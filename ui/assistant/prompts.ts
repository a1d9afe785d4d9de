// What the assistant says to the chat model: the system text of the selection gestures, each
// gesture's prompt with its answer length and temperature, the writer's added instruction, the
// words gesture's second request and the chapter discussion's system text. The answers' parsers
// depend on the section titles asked for here, so every text is sent exactly as written.

/** The selection gestures, in the order they are offered. */
export const GESTURES = ["correct", "rephrase", "words", "continue"] as const;
export type Gesture = (typeof GESTURES)[number];

/** Labels of the gestures on the selection bubble and as the suggestion panel's heading. */
export const GESTURE_LABELS: Record<Gesture, string> = {
  correct: "corriger",
  rephrase: "reformuler",
  words: "un autre mot",
  continue: "continuer",
};

/** What a gesture works on; `consigne` is the writer's instruction, absent unless typed. */
export interface GestureInput {
  selection: string;
  context: string;
  dossier: string;
  consigne?: string;
}

/** A gesture's request: the system text, the one user turn, and its answer settings. */
export interface GesturePrompt {
  system: string;
  prompt: string;
  maxTokens: number;
  temperature: number;
}

export const ASSISTANT_RULES =
  "Vous assistez un romancier de langue française. Vous rendez uniquement le texte demandé : pas de préambule, pas de commentaire, pas de guillemets autour de votre réponse, aucune explication de ce que vous avez fait. Vous ne parlez jamais de vous-même et ne dites jamais que vous êtes une intelligence artificielle. Vous n'employez aucune mise en forme : ni astérisques, ni gras, ni titres, ni traits de séparation. Rien que du texte, et un paragraphe par ligne.";

export const NO_INVENTION_RULE =
  "N'introduisez aucun personnage, aucun lieu et aucun fait qui ne figure pas dans ce que vous savez de ce livre. Si un détail vous manque, restez vague plutôt que de l'inventer : c'est l'auteur qui l'écrira.";

export const DOSSIER_HEADER = "Voici ce que vous savez de ce livre — et vous n'en savez rien d'autre :";

export const CONSIGNE_LEAD = "L'auteur ajoute une consigne, elle prime sur le reste : ";

const CORRECT_ASK =
  "Corrigez l'orthographe, la grammaire, l'accord des temps et la ponctuation du passage suivant. Ne changez ni le style, ni le vocabulaire, ni l'ordre des phrases. Si le passage est déjà correct, rendez-le tel quel.";
const REPHRASE_ASK =
  "Réécrivez autrement le passage suivant, en gardant exactement le même sens, le même registre et le même temps. Une seule version.";
const SENTENCE_LEAD = "Voici une phrase :";
const WORDS_ASK = "Donnez six mots ou expressions qui pourraient remplacer « ";
const WORDS_TAIL =
  " » dans cette phrase sans en changer le sens. Un par ligne. Rien d'autre : pas de titre, pas de numérotation, pas de phrase d'introduction.";
const CONTINUE_LEAD = "Voici la fin d'un texte en cours :";
const CONTINUE_ASK =
  "Continuez sur trois ou quatre phrases, dans le même style, au même temps et à la même personne. Ne répétez pas ce qui précède et ne résumez rien.";
const MORE_ASK = "Le mot étudié est « ";
const MORE_TAIL =
  " ». Répondez en trois sections, avec ces titres exacts en majuscules, un mot ou une expression par ligne, sans numérotation et sans commentaire :";
const MORE_SECTIONS = [
  ["CONTRAIRES", "trois mots de sens opposé"],
  ["CHAMP LEXICAL", "six mots du même univers, pour nourrir le passage"],
  ["IMAGES", "trois expressions imagées, métaphores ou comparaisons"],
] as const;

const DISCUSSION_ROLE =
  "Vous accompagnez un romancier de langue française pendant qu'il écrit. Vous êtes son interlocuteur, pas son remplaçant : vous posez des questions, vous proposez des pistes, vous discutez de sa scène avec lui. Vous n'écrivez de la prose de roman que s'il vous le demande, et jamais plus de quelques phrases.";
const DISCUSSION_MANNER =
  "Répondez en français et brièvement — quelques phrases. Pas de liste à puces, pas de plan en trois points, sauf demande expresse. Ne récapitulez pas ce qu'il vient de dire avant de répondre.";
const DISCUSSION_TEXT_LEAD = "Voici où il en est de son texte :";

/** Empty once white space is trimmed from both ends (absent counts as blank). */
export function isBlank(text: string | null | undefined): boolean {
  return text === null || text === undefined || text.trim() === "";
}

/** The gestures' system text: the rules, then what the assistant knows of the book, if anything. */
export function assistantSystem(dossier: string | null | undefined): string {
  if (isBlank(dossier)) return ASSISTANT_RULES;
  return `${ASSISTANT_RULES}\n\n${DOSSIER_HEADER}\n\n${dossier!.trim()}`;
}

/** The prompt with the writer's instruction after it, when there is one. */
export function withConsigne(prompt: string, consigne: string | null | undefined): string {
  if (isBlank(consigne)) return prompt;
  return `${prompt}\n\n${CONSIGNE_LEAD}${consigne!.trim()}`;
}

// The selection and the context go in as they are: their spaces and line breaks are the text's.
const PROMPTS: Record<Gesture, (input: GestureInput, noInvention: string) => Omit<GesturePrompt, "system">> = {
  correct: ({ selection }) => ({ prompt: `${CORRECT_ASK}\n\n${selection}`, maxTokens: 600, temperature: 0.2 }),
  rephrase: ({ selection }, noInvention) => ({
    prompt: `${REPHRASE_ASK}${noInvention}\n\n${selection}`,
    maxTokens: 600,
    temperature: 0.85,
  }),
  words: ({ selection, context }) => ({
    prompt: `${SENTENCE_LEAD}\n\n${context}\n\n${WORDS_ASK}${selection}${WORDS_TAIL}`,
    maxTokens: 120,
    temperature: 0.8,
  }),
  continue: ({ context }, noInvention) => ({
    prompt: `${CONTINUE_LEAD}\n\n${context}\n\n${CONTINUE_ASK}${noInvention}`,
    maxTokens: 400,
    temperature: 0.85,
  }),
};

/** The request of a selection gesture. */
export function gesturePrompt(gesture: Gesture, input: GestureInput): GesturePrompt {
  // Told not to invent only when there is a dossier to hold to.
  const noInvention = isBlank(input.dossier) ? "" : `\n\n${NO_INVENTION_RULE}`;
  const { prompt, maxTokens, temperature } = PROMPTS[gesture](input, noInvention);
  return { system: assistantSystem(input.dossier), prompt: withConsigne(prompt, input.consigne), maxTokens, temperature };
}

/** The words gesture's second request ("aller plus loin"); the instruction plays no part in it. */
export function wordsMorePrompt(input: GestureInput): GesturePrompt {
  const sections = MORE_SECTIONS.map(([title, ask]) => `${title}\n${ask}`).join("\n\n");
  return {
    system: assistantSystem(input.dossier),
    prompt: `${SENTENCE_LEAD}\n\n${input.context}\n\n${MORE_ASK}${input.selection}${MORE_TAIL}\n\n${sections}`,
    maxTokens: 300,
    temperature: 0.8,
  };
}

/** The chapter discussion's system text. */
export function discussionSystemPrompt(dossier: string | null | undefined, textBeforeCursor: string | null | undefined): string {
  const paragraphs = [DISCUSSION_ROLE, DISCUSSION_MANNER];
  if (!isBlank(dossier)) paragraphs.push(`${DOSSIER_HEADER}\n\n${dossier!.trim()}`, NO_INVENTION_RULE);
  if (!isBlank(textBeforeCursor)) paragraphs.push(`${DISCUSSION_TEXT_LEAD}\n\n${textBeforeCursor!.trim()}`);
  return paragraphs.join("\n\n");
}
