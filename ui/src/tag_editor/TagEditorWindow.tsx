// The tag editor window's view; its form is built on the store.
export function TagEditorWindow() {
  return <div className="window-view" data-view="tag_editor" />;
}
