import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";

// Vitest's reporter uses Map.groupBy, which Node 20 lacks.
if (typeof (Map as unknown as { groupBy?: unknown }).groupBy !== "function") {
  Object.defineProperty(Map, "groupBy", {
    configurable: true,
    writable: true,
    value<K, T>(items: Iterable<T>, key: (item: T, index: number) => K): Map<K, T[]> {
      const groups = new Map<K, T[]>();
      let i = 0;
      for (const item of items) {
        const k = key(item, i++);
        const group = groups.get(k);
        if (group) group.push(item);
        else groups.set(k, [item]);
      }
      return groups;
    },
  });
}

// The web views read WOFF2, so the fonts' WOFF fallbacks are left out of the build.
function woff2Only(): Plugin {
  return {
    name: "melodrift-woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!id.includes("@fontsource") || !/\.css(\?|$)/.test(id)) return null;
      return code.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, "");
    },
  };
}

// The script engine keeps a script that holds any character beyond Latin-1 as 16-bit text: twice
// the memory for the whole bundle, and a slower first parse, for a dozen characters in the
// labels. Written as escapes, the bundle is plain ASCII and means the same.
function asciiScript(): Plugin {
  return {
    name: "melodrift-ascii-script",
    apply: "build",
    // After minifying, which writes such escapes back as the characters.
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "chunk") continue;
        file.code = file.code.replace(/[^\x00-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
      }
    },
  };
}

// The page is served from the program's own scheme, so every address is relative to the root.
export default defineConfig({
  plugins: [react(), woff2Only(), asciiScript()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    css: { include: [/themes\.css/] },
  },
});
