// The sidebar of the view "assistance": one card per chat model, each presenting its profile,
// with what can be done with it here and now: install (or resume) it, follow and cancel its
// download, switch to it, or put the one in use to sleep.
import { useAssistantStore } from "./assistantStore";
import { errorMessage, type ModelEntry } from "./engineClient";
import { PROFILE_INTRO, PROFILE_TEXTS } from "./modelChoice";
import { formatGb } from "./sizes";

export const NO_RUNTIME = "L'assistance n'est pas encore installée sur cet ordinateur.";
export const MODELS_FOOT =
  "Une assistance s'installe une seule fois et reste sur votre disque. En installer une seconde n'efface pas la première : pour reprendre la place, voyez « Place sur le disque », à droite.";

// Cancelling and stopping answer the engine's refusal to their caller: it shows as the
// assistant's error, at the foot of the assistant screen.
function run(action: () => Promise<void>): void {
  action().catch((err: unknown) => useAssistantStore.setState({ error: errorMessage(err) }));
}

/** One chat model, as the sidebar presents it. */
export function ModelCard({ model }: { model: ModelEntry }) {
  const status = useAssistantStore((s) => s.status);
  const progress = useAssistantStore((s) => s.progress);
  const profile = model.profile ? PROFILE_TEXTS[model.profile] : null;
  const downloading = progress !== null && progress.modelId === model.id;
  const active = (status.status === "running" || status.status === "starting") && status.modelId === model.id;
  const store = () => useAssistantStore.getState();

  let actions;
  if (downloading) {
    const share = progress.total > 0 ? Math.min(1, progress.received / progress.total) : 0;
    actions = (
      <div className="flex flex-col gap-2">
        <p className="text-xs text-ink-70 tabular-nums" data-testid="progress">
          {progress.total > 0 ? `installation · ${formatGb(progress.received)} sur ${formatGb(progress.total)} Go` : "installation…"}
        </p>
        <div className="meter">
          <div className="meter-fill" style={{ width: `${share * 100}%` }} />
        </div>
        <div>
          <button type="button" className="btn btn-quiet" onClick={() => run(() => store().cancelDownload())}>
            annuler
          </button>
        </div>
      </div>
    );
  } else if (!model.installed) {
    actions = (
      <div>
        <button
          type="button"
          className="btn btn-primary btn-compact"
          disabled={progress !== null}
          onClick={() => void store().download(model.id)}
        >
          {model.partialBytes > 0 ? "reprendre" : "installer"}
        </button>
      </div>
    );
  } else if (!active) {
    actions = (
      <div className="flex items-center gap-2">
        <span className="text-xs text-ink-45">installée</span>
        <button type="button" className="btn btn-quiet" title="Bascule sur celle-ci" onClick={() => void store().start(model.id)}>
          basculer
        </button>
      </div>
    );
  } else {
    actions = (
      <div className="flex items-center gap-2">
        <span className="text-xs text-ink-70">{status.status === "starting" ? "préparation…" : "prête"}</span>
        <button
          type="button"
          className="btn btn-quiet"
          title="Libère la mémoire de votre ordinateur"
          onClick={() => run(() => store().stop())}
        >
          mettre en veille
        </button>
      </div>
    );
  }

  return (
    <li className={`card flex flex-col gap-2 px-4 py-3.5${active ? " is-active" : ""}`} data-model-id={model.id}>
      <div className="flex items-baseline justify-between gap-2">
        <span className={`title-2 ${active ? "text-ink" : "text-ink-70"}`}>{profile?.name ?? model.label}</span>
        {model.recommended && <span className="eyebrow">conseillé ici</span>}
      </div>
      {profile && (
        <div className="flex flex-col gap-1.5 text-xs leading-relaxed text-ink-70">
          <p>{profile.forWhom}</p>
          <p>{profile.good}</p>
          <p className="text-ink-45">{profile.limit}</p>
        </div>
      )}
      <p className="text-xs text-ink-45 tabular-nums">
        {model.approxGb.toFixed(1)} Go sur le disque · {model.label}
      </p>
      {!model.installed && model.partialBytes > 0 && !downloading && (
        <p className="text-xs text-ink-70">
          installation interrompue à {formatGb(model.partialBytes)} Go — elle reprendra là où elle s'est arrêtée
        </p>
      )}
      {actions}
    </li>
  );
}

/** The sidebar's list of the view "assistance". */
export function ModelList() {
  const runtime = useAssistantStore((s) => s.runtime);
  const models = useAssistantStore((s) => s.models);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 py-4">
      {runtime ? (
        <>
          <p className="text-xs leading-relaxed text-ink-45">{PROFILE_INTRO}</p>
          <ul className="flex flex-col gap-3">
            {models.map((model) => (
              <ModelCard key={model.id} model={model} />
            ))}
          </ul>
        </>
      ) : (
        <p className="text-sm leading-relaxed text-ink-70">{NO_RUNTIME}</p>
      )}
      <p className="text-xs leading-relaxed text-ink-45">{MODELS_FOOT}</p>
    </div>
  );
}
