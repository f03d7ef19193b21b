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
