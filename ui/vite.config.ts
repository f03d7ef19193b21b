import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served from the program's own scheme, so every address is relative to the root.
export default defineConfig({
  plugins: [react()],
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
  },
});
