// Which chat model the assistant uses, and how the three model profiles are presented to the
// writer on the model cards.
import type { EngineStatus, HardwareProfile, ModelEntry } from "./engineClient";

/**
 * The model to use: the one running or starting, when the list has it installed; else the
 * first installed model marked recommended, else the first installed one; none when nothing
 * is installed.
 */
export function pickModel(models: readonly ModelEntry[], status: EngineStatus): ModelEntry | null {
  if (status.status === "running" || status.status === "starting") {
    const current = models.find((m) => m.id === status.modelId);
    if (current?.installed) return current;
  }
  const installed = models.filter((m) => m.installed);
  return installed.find((m) => m.recommended) ?? installed[0] ?? null;
}

export interface ProfileText {
  name: string;
  forWhom: string;
  good: string;
  limit: string;
}

/** Shown above the model cards. */
export const PROFILE_INTRO =
  "Une aide à l'écriture demande de la mémoire à votre ordinateur. Ces trois options sont la même aide, plus ou moins gourmande : ardel regarde votre machine et vous conseille celle qui lui convient. Vous pouvez en changer quand vous voulez — installer l'autre, l'essayer, revenir. Vos textes n'y touchent jamais.";

export const PROFILE_TEXTS: Record<HardwareProfile, ProfileText> = {
  eco: {
    name: "Rapide",
    forWhom: "Si votre ordinateur a quelques années, ou si vous n'aimez pas attendre.",
    good: "Il vous aide sur la phrase : corriger une faute, dire autrement, trouver le mot qui manque, repartir quand la page se bloque. Sur ces quatre gestes, il fait aussi bien que les deux autres — c'est mesuré, pas supposé.",
    limit: "Il ne sait pas relire votre manuscrit pour y traquer les incohérences. Ce travail-là lui échappe, et ardel ne vous le proposera pas avec lui.",
  },
  standard: {
    name: "Équilibré",
    forWhom: "Si vous voulez tout ce que ardel sait faire. C'est le cas courant.",
    good: "Les mêmes gestes d'écriture que Rapide, et en plus la relecture de cohérence : ardel compare alors vos fiches à votre texte et vous signale ce qui ne colle pas.",
    limit: "Il réfléchit quelques secondes de plus avant de répondre, et occupe cinq gigaoctets.",
  },
  ample: {
    name: "Approfondi",
    forWhom: "Si votre machine est confortable et que l'attente ne vous dérange pas.",
    good: "Il fait exactement ce que fait Équilibré, relecture de cohérence comprise.",
    limit: "Il demande beaucoup de mémoire, huit gigaoctets de disque, et se fait attendre. Nous ne prétendrons pas qu'il écrit mieux : gardez Équilibré à côté, essayez les deux sur un passage, et gardez celui dont les propositions vous parlent.",
  },
};
