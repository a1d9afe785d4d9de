// The guided tour's steps: the whole tour, its first-use version and each view's
// one-time tip draw from the same thirteen cards.

import type { GuideMode, ViewId } from "../../data/stores/viewStore";

/** One card of the tour: the element it presents (`data-tour` = target) and what it says. */
export interface GuideStep {
  view: ViewId;
  target: string;
  title: string;
  text: string;
}

/** The whole tour, in order. */
export const GUIDE_STEPS: readonly GuideStep[] = [
  {
    view: "manuscript",
    target: "wordmark",
    title: "Votre texte reste chez vous",
    text: "Ce que vous écrivez ne quitte jamais votre ordinateur. Pas de compte à créer, pas de nuage, personne d'autre que vous n'y a accès. Vous pouvez débrancher Internet : ardel continue de fonctionner.",
  },
  {
    view: "manuscript",
    target: "tree",
    title: "Votre roman, à gauche",
    text: "Créez vos chapitres, groupez-les en parties, découpez-les en scènes si vous aimez travailler ainsi. Attrapez une ligne avec la souris pour la déplacer où vous voulez. Double-cliquez sur un titre pour le changer.",
  },
  {
    view: "manuscript",
    target: "editor",
    title: "Pas de bouton Enregistrer",
    text: "Il n'y en a pas, et c'est voulu. Votre texte est conservé au fil de la frappe. Fermez la fenêtre au milieu d'une phrase, vous la retrouverez en rouvrant.",
  },
  {
    view: "manuscript",
    target: "versions",
    title: "Rien ne se perd",
    text: "Vous avez coupé un passage et vous le regrettez ? Chaque fois que vous quittez un chapitre que vous venez de retoucher, ardel en garde une copie. « Versions » vous les montre et vous ramène à celle que vous voulez. Revenir en arrière n'efface rien non plus.",
  },
  {
    view: "universe",
    target: "sections",
    title: "Vos personnages, vos lieux",
    text: "Ici vivent les gens de votre histoire, les endroits où elle se déroule, les objets qui comptent. Chaque fiche s'ouvre avec quelques questions pour vous aider à démarrer — ce qu'il veut, ce qui le fragilise. Rien n'est imposé : renommez, effacez, ajoutez les vôtres.",
  },
  {
    view: "universe",
    target: "appearances",
    title: "ardel retrouve vos personnages",
    text: "Dès qu'un nom de fiche apparaît dans votre texte, ardel le remarque. La fiche vous dit alors dans quels chapitres le personnage est présent. Pratique le jour où vous cherchez où vous l'avez fait parler de sa mère.",
  },
  {
    view: "timeline",
    target: "timeline",
    title: "L'histoire et les idées",
    text: "La chronologie note ce qui arrive dans votre histoire, dans l'ordre où ça arrive — pas dans l'ordre où vous le racontez. Les dates s'écrivent comme vous voulez : « le lendemain » ou « an 1204 ». La boîte à idées, elle, attrape tout ce qui vous vient trop tôt.",
  },
  {
    view: "assistant",
    target: "assistance",
    title: "Une aide qui reste chez vous",
    text: "Sélectionnez une phrase dans votre texte : ardel vous propose de la corriger, de la dire autrement, de chercher un autre mot, ou de continuer quand la page se bloque. Elle s'appuie sur ce que vous avez écrit ailleurs — les fiches des personnages présents dans le passage, ce que vous attendez du chapitre. Sa proposition s'affiche à côté de votre manuscrit, jamais dedans, et un champ dessous permet de la reprendre : « plus court », « moins d'adjectifs ». C'est vous qui décidez ce qui entre dans le livre.",
  },
  {
    view: "manuscript",
    target: "discussion",
    title: "En parler avant de l'écrire",
    text: "Quand vous ne savez plus où va la scène, « en parler » ouvre une conversation le long de votre texte. ardel n'y connaît que le chapitre ouvert et les fiches que vous avez remplies — il vous le dira plutôt que d'inventer le reste. Il pose des questions autant qu'il répond, et n'écrit dans votre manuscrit que si vous le lui demandez.",
  },
  {
    view: "audit",
    target: "audit",
    title: "La relecture de cohérence",
    text: "ardel compare vos fiches à votre texte et vous signale ce qui ne s'accorde pas : des yeux verts au chapitre 3 devenus bruns au chapitre 17, ou deux passages qui racontent deux fois la même chose. Il se trompe parfois — c'est vous qui tranchez, et un relevé écarté ne revient plus.",
  },
  {
    view: "progress",
    target: "progression",
    title: "Où vous en êtes",
    text: "Vos mots, vos pages, vos jours d'écriture, et l'avancement de chaque chapitre. Donnez-vous un objectif si cela vous aide — un roman fait couramment entre 60 000 et 120 000 mots. Se fixer un chiffre n'oblige à rien, mais donne une échelle.",
  },
  {
    view: "manuscript",
    target: "export",
    title: "Faire lire votre texte",
    text: "Quand le moment vient, « Exporter » sort tout votre manuscrit : en Word pour un éditeur, en PDF pour voir l'effet que ça fait, en EPUB pour une liseuse, ou en texte brut. Chapitres dans l'ordre et page de titre comprise. Le PDF passe par la fenêtre d'impression de votre ordinateur, celle que vous connaissez déjà.",
  },
  {
    view: "manuscript",
    target: "statusbar",
    title: "La barre du bas",
    text: "À gauche, le chapitre ouvert. À droite, son nombre de mots, puis les mots sur lesquels cliquer. « Versions », que vous venez de voir. « En parler », pour discuter de la scène. « Guide », qui rejoue cette visite. « Focus », qui efface tout sauf votre texte. Et « sombre », pour les séances tardives.",
  },
];

/** The first-use tour: the first step presenting each of these, in this order. */
export const ONBOARDING_TARGETS: readonly string[] = ["wordmark", "tree", "editor", "versions", "statusbar"];

/** Ends the first-use tour's last card. */
export const ONBOARDING_CLOSING =
  " Les autres sections — univers, chronologie, progression, assistance — se présenteront d'elles-mêmes la première fois que vous les ouvrirez.";

/** The steps a mode shows: none, the whole tour, the first-use tour, or one view's tip. */
export function stepsForMode(mode: GuideMode | null): GuideStep[] {
  if (mode === null) return [];
  if (mode === "full") return [...GUIDE_STEPS];
  if (mode === "onboarding") {
    const steps = ONBOARDING_TARGETS.flatMap((target) => GUIDE_STEPS.find((s) => s.target === target) ?? []);
    const last = steps.at(-1);
    if (last) steps[steps.length - 1] = { ...last, text: last.text + ONBOARDING_CLOSING };
    return steps;
  }
  return GUIDE_STEPS.filter((s) => s.view === mode);
}
