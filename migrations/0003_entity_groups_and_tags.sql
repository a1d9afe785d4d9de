-- Groupes et étiquettes des fiches.
--
-- Regrouper les fiches répond à deux questions. Le groupe dit à quelle maison, faction ou
-- famille une fiche appartient : un seul par fiche, et il ordonne la liste. Les étiquettes
-- disent ce qu'elle est par ailleurs : plusieurs par fiche, et elles filtrent à travers
-- les genres et les groupes.
ALTER TABLE entity ADD COLUMN group_name TEXT;

CREATE INDEX idx_entity_group ON entity (project_id, group_name);

CREATE TABLE entity_tag (
    entity_id TEXT NOT NULL REFERENCES entity (id) ON DELETE CASCADE,
    tag       TEXT NOT NULL,
    PRIMARY KEY (entity_id, tag)
);

CREATE INDEX idx_entity_tag ON entity_tag (tag);
