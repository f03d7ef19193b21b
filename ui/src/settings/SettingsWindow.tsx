// The settings window's view; its panes are built on the store.
export function SettingsWindow() {
  return <div className="window-view" data-view="settings" />;
}
