// The tag editor window: loads one audio file's tags, lets the user edit title, artist,
// album and lyrics, take a cover or a lyrics file from a drop or switch to another dropped
// audio file, and writes the changes into the file.
import { useEffect, useRef, useState } from "react";
import { Disc, Disc3, FileText, Music, Save, User, X } from "lucide-react";
import { useAppContext } from "../app/context";
import { errorText } from "../bridge";
import type { Track } from "../bridge/types";
import { DRAG_REGION_ATTRIBUTE, currentWindow, installDragRegions } from "../bridge/plugins/window";
import { EMPTY_FORM, buildUpdate, dropKindOf, formFromTrack, pathFromSearch, type DropKind, type TagForm } from "./tagEditor";
import "../styles/tag_editor.css";

// The one-line fields, in the order they are shown.
const TEXT_FIELDS = [
  { key: "name", Icon: Music, label: "Title", placeholder: "Track Title" },
  { key: "artist", Icon: User, label: "Artist", placeholder: "Artist Name" },
  { key: "album", Icon: Disc, label: "Album", placeholder: "Album Title" },
] as const satisfies readonly { key: keyof TagForm; Icon: typeof Music; label: string; placeholder: string }[];

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

export interface TagEditorWindowProps {
  // The page address's query; the window's own address when not given.
  search?: string;
}

function closeWindow() {
  currentWindow()
    .close()
    .catch((e: unknown) => console.error("Failed to close the window:", errorText(e)));
}

export function TagEditorWindow({ search }: TagEditorWindowProps) {
  const { bridge, helpers } = useAppContext();
  const [isMac, setIsMac] = useState(false);
  const [path, setPath] = useState(() => pathFromSearch(search ?? window.location.search));
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [track, setTrack] = useState<Track | null>(null);
  const [form, setForm] = useState<TagForm>(EMPTY_FORM);
  const [dragging, setDragging] = useState(false);
  const [dragKind, setDragKind] = useState<DropKind | null>(null);
  const savingRef = useRef(false);
  const hasTrack = useRef(false);
  hasTrack.current = track !== null;

  useEffect(() => installDragRegions(document), []);

  useEffect(() => {
    let live = true;
    void helpers.getPlatform().then((p) => {
      if (live) setIsMac(p === "macos");
    });
    return () => {
      live = false;
    };
  }, [helpers]);

  // Load whenever the path changes; only the latest load may fill the form.
  useEffect(() => {
    if (!path) return;
    let current = true;
    setLoading(true);
    bridge
      .getTrackMetadata({ path })
      .then(
        (result) => {
          if (!current) return;
          setTrack(result);
          setForm(formFromTrack(result));
        },
        (e: unknown) => {
          if (current) console.error("Failed to load metadata:", errorText(e));
        },
      )
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [bridge, path]);

  useEffect(() => {
    const onDrop = (first: string | undefined) => {
      const kind = dropKindOf(first);
      if (!first || !kind) return;
      if (kind === "cover") {
        bridge.getImageBase64({ path: first }).then(
          (cover) => setTrack((t) => (t ? { ...t, cover } : t)),
          (e: unknown) => console.error("Failed to load dropped image:", errorText(e)),
        );
      } else if (kind === "lyrics") {
        bridge.readTextFile({ path: first }).then(
          (text) => setForm((f) => ({ ...f, lyrics: text })),
          (e: unknown) => console.error("Failed to read lrc file:", errorText(e)),
        );
      } else {
        setPath(first);
      }
    };
    const unlisteners = [
      bridge.listen("change-track", (payload) => {
        if (typeof payload === "string") setPath(payload);
      }),
      bridge.listen("window:drag-drop", (event) => {
        if (!event || typeof event !== "object") return;
        const paths = Array.isArray(event.paths) ? event.paths : undefined;
        switch (event.type) {
          case "enter":
          case "over": {
            setDragging(true);
            const kind = paths ? dropKindOf(paths[0]) : null;
            if (kind) setDragKind(kind);
            break;
          }
          case "drop":
            setDragging(false);
            setDragKind(null);
            onDrop(paths?.[0]);
            break;
          default:
            setDragging(false);
            setDragKind(null);
        }
      }),
    ];
    return () => {
      for (const u of unlisteners) u.then((f) => f(), () => {});
    };
  }, [bridge]);

  const save = async () => {
    if (savingRef.current || !track) return;
    savingRef.current = true;
    setSaving(true);
    const update = buildUpdate(track, form);
    try {
      await bridge.saveTrackMetadata({ path: track.path, update });
      closeWindow();
    } catch (e) {
      const text = errorText(e);
      console.error("Failed to save metadata:", text);
      window.alert(`Failed to save metadata: ${text}`);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const field = (key: keyof TagForm) => ({
    value: form[key],
    onChange: (e: { currentTarget: { value: string } }) => {
      const value = e.currentTarget.value;
      setForm((f) => ({ ...f, [key]: value }));
    },
  });
  const cancelDragOver = (e: { preventDefault(): void }) => e.preventDefault();

  if (loading) {
    return (
      <div className="window-view md-tag-loading" data-view="tag_editor">
        <div className="md-ring" />
        <div className="md-loading-text">Loading Metadata...</div>
      </div>
    );
  }

  return (
    <div className="window-view md-tag-editor" data-view="tag_editor">
      <header className={`md-tag-titlebar${isMac ? " is-mac" : ""}`} {...drag}>
        <div className={isMac ? "md-tag-gap-mac" : "md-tag-gap"} {...drag} />
        <div className="md-tag-title" {...drag}>
          Tag Editor
        </div>
        {!isMac && (
          <button type="button" className="md-tag-close" aria-label="Close" onClick={closeWindow}>
            <X size={14} />
          </button>
        )}
      </header>

      <div className="md-tag-body">
        <div className="md-tag-column">
          <div className={`md-cover-block${dragging && dragKind === "cover" ? " is-target" : ""}`} onDragOver={cancelDragOver}>
            <div className={`md-cover-box${dragging ? " is-dragging" : ""}`}>
              {track?.cover ? <img src={track.cover} alt="Cover" /> : <Disc3 size={32} className="md-cover-placeholder" />}
            </div>
            <div className="md-cover-info">
              <div className="md-field-caption">File Path</div>
              <div className="md-path" title={track?.path ?? ""}>
                {track?.path ?? ""}
              </div>
            </div>
          </div>

          <div className="md-tag-fields">
            {TEXT_FIELDS.map(({ key, Icon, label, placeholder }) => (
              <label className="md-tag-field" key={key}>
                <span className="md-tag-label">
                  <Icon size={10} /> {label}
                </span>
                <input type="text" className="md-tag-input" placeholder={placeholder} data-field={key} {...field(key)} />
              </label>
            ))}
            <label className="md-tag-field">
              <span className="md-tag-label">
                <FileText size={10} /> Lyrics
              </span>
              <textarea
                className={`md-tag-input md-tag-lyrics${dragging && dragKind === "lyrics" ? " is-target" : ""}`}
                placeholder="Lyrics (supports LRC format)"
                data-field="lyrics"
                onDragOver={cancelDragOver}
                {...field("lyrics")}
              />
            </label>
          </div>
        </div>
      </div>

      {dragging && dragKind === "audio" && (
        <div className="md-audio-overlay" data-overlay="audio">
          <div className="md-audio-card">
            <Music size={32} className="md-bounce" />
            <span>Drop to Edit This Track</span>
          </div>
        </div>
      )}

      <footer className="md-tag-footer">
        <button type="button" className="md-tag-cancel" onClick={closeWindow}>
          Cancel
        </button>
        <button type="button" className="md-tag-save" data-action="save" disabled={saving} onClick={() => void save()}>
          {saving ? (
            <>
              <span className="md-save-ring" /> Saving...
            </>
          ) : (
            <>
              <Save size={14} /> Save Changes
            </>
          )}
        </button>
      </footer>
    </div>
  );
}
