// Which window this page runs in, from the page address's "window" query parameter.
export type WindowRole = "main" | "settings" | "tag_editor";

export function roleFromSearch(search: string): WindowRole {
  const value = new URLSearchParams(search).get("window");
  if (value === "settings") return "settings";
  if (value === "tag_editor") return "tag_editor";
  return "main";
}

// The value of the document's data-window-type attribute for a role.
export function windowTypeAttribute(role: WindowRole): "main" | "settings" | "tag-editor" {
  return role === "tag_editor" ? "tag-editor" : role;
}

// Only the main window runs the playback policy: it listens to the native playback events,
// media keys and track menus, and aligns the native player with the restored store at
// start. The other windows leave player actions to it: their in-window player shortcuts
// send the relative "system-" events (volume and seek changes) rather than absolute values
// from their own store.
export function runsPlaybackPolicy(role: WindowRole): boolean {
  return role === "main";
}

export function sendsRelativePlayerEvents(role: WindowRole): boolean {
  return !runsPlaybackPolicy(role);
}
