PRAGMA foreign_keys = ON;

-- Schéma de base de la base d'un écrivain (ardel.db).
--
-- Le pragma ci-dessus ne fait rien ici : la migration tourne dans une transaction, et
-- SQLite y ignore ce réglage. Ce sont les connexions du pont SQL qui activent les clés
-- étrangères, chacune à son ouverture ; la ligne reste pour dire l'intention à qui lit.
--
-- On pose dès maintenant des tables au-delà de project, node et snapshot, avant que
-- l'interface ne s'en serve : un modèle de données coûte plus cher à changer que le code
-- qui l'utilise.
--
-- Conventions, écrites par la page : les identifiants sont des UUID aléatoires en texte ;
-- les dates, du texte ISO 8601 en UTC avec les millisecondes ; les booléens, 0 et 1 ; les
-- champs libres, du JSON en texte. Seuls TEXT et INTEGER servent de types.

-- Un manuscrit.
CREATE TABLE project (
    id           TEXT PRIMARY KEY,
    title        TEXT NOT NULL,
    subtitle     TEXT,
    genre        TEXT,
    synopsis     TEXT,
    target_words INTEGER,   -- objectif de mots du manuscrit
    created_at   TEXT NOT NULL,
    updated_at   TEXT NOT NULL
);

-- Parties, chapitres et scènes vivent dans une seule table : kind les distingue, parent_id
-- les emboîte (NULL à la racine de l'arbre), position les ordonne entre frères.
CREATE TABLE node (
    id         TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    parent_id  TEXT REFERENCES node (id) ON DELETE CASCADE,
    kind       TEXT NOT NULL CHECK (kind IN ('part', 'chapter', 'scene')),
    title      TEXT NOT NULL,
    position   INTEGER NOT NULL,
    content    TEXT NOT NULL DEFAULT '',   -- le texte du nœud, en HTML
    word_count INTEGER NOT NULL DEFAULT 0,
    status     TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'revised', 'final')),
    synopsis   TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Une version antérieure du texte d'un nœud, prise à chaque changement notable : perdre du
-- texte est la seule faute qu'on ne pardonne pas à un logiciel d'écriture.
CREATE TABLE snapshot (
    id         TEXT PRIMARY KEY,
    node_id    TEXT NOT NULL REFERENCES node (id) ON DELETE CASCADE,
    content    TEXT NOT NULL,
    word_count INTEGER NOT NULL,
    created_at TEXT NOT NULL
);

-- Une fiche de la bible : personnage, lieu, objet ou faction. Les champs propres au genre
-- (âge et traits d'un personnage, climat d'un lieu) sont un objet JSON dans fields, pour
-- qu'un genre nouveau ne demande pas de migration.
CREATE TABLE entity (
    id          TEXT PRIMARY KEY,
    project_id  TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    kind        TEXT NOT NULL CHECK (kind IN ('character', 'place', 'object', 'faction')),
    name        TEXT NOT NULL,
    summary     TEXT,
    fields      TEXT NOT NULL DEFAULT '{}',
    avatar_path TEXT,
    created_at  TEXT NOT NULL,
    updated_at  TEXT NOT NULL
);

-- Un lien orienté d'une fiche vers une autre ; le libellé est libre (« frère de »,
-- « rival de »).
CREATE TABLE relation (
    id          TEXT PRIMARY KEY,
    from_entity TEXT NOT NULL REFERENCES entity (id) ON DELETE CASCADE,
    to_entity   TEXT NOT NULL REFERENCES entity (id) ON DELETE CASCADE,
    label       TEXT NOT NULL,
    created_at  TEXT NOT NULL
);

-- Quelle fiche est nommée dans quel nœud. Table centrale pour le lecteur de cohérence :
-- elle évite d'envoyer le manuscrit entier au modèle.
CREATE TABLE mention (
    node_id   TEXT NOT NULL REFERENCES node (id) ON DELETE CASCADE,
    entity_id TEXT NOT NULL REFERENCES entity (id) ON DELETE CASCADE,
    PRIMARY KEY (node_id, entity_id)
);

-- La chronologie. story_date est du texte libre, car les dates d'un récit sont fictives
-- (« an 1204 du Cycle ») ; seul sort_key ordonne la frise.
CREATE TABLE event (
    id          TEXT PRIMARY KEY,
    project_id  TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    title       TEXT NOT NULL,
    description TEXT,
    story_date  TEXT,
    sort_key    INTEGER NOT NULL,
    node_id     TEXT REFERENCES node (id) ON DELETE SET NULL,
    created_at  TEXT NOT NULL
);

-- Les idées, rattachées ou non à un nœud.
CREATE TABLE note (
    id         TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    title      TEXT,
    body       TEXT NOT NULL DEFAULT '',
    color      TEXT,
    node_id    TEXT REFERENCES node (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- Les séances d'écriture.
CREATE TABLE session (
    id            TEXT PRIMARY KEY,
    project_id    TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    started_at    TEXT NOT NULL,
    ended_at      TEXT,
    words_written INTEGER NOT NULL DEFAULT 0
);

CREATE INDEX idx_node_project ON node (project_id, parent_id, position);
CREATE INDEX idx_snapshot_node ON snapshot (node_id, created_at DESC);
CREATE INDEX idx_entity_project ON entity (project_id, kind, name);
CREATE INDEX idx_relation_from ON relation (from_entity);
CREATE INDEX idx_relation_to ON relation (to_entity);
CREATE INDEX idx_mention_entity ON mention (entity_id);
CREATE INDEX idx_event_project ON event (project_id, sort_key);
CREATE INDEX idx_note_project ON note (project_id);
CREATE INDEX idx_session_project ON session (project_id, started_at DESC);
