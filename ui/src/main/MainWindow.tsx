// The player window's view. Its title bar, cover art, controls and playlist are built on
// the store; until they exist the window shows its frame only.
export function MainWindow() {
  return <div className="window-view" data-view="main" />;
}
