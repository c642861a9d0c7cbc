// ESLint's configuration for the operator console's scripts (server/page/*.js): ESLint's
// recommended rules, for classic scripts of a browser page (not modules), in the JavaScript the
// browsers of the tills run. The scripts of the page share one global scope: what one script
// declares for the next says so with an "exported" comment, and what one uses from an earlier
// script with a "global" comment, so that no-undef and no-unused-vars still hold across them.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "script",
      globals: globals.browser,
    },
    linterOptions: {
      reportUnusedDisableDirectives: "error",
    },
    rules: {
      eqeqeq: "error",
      "no-var": "error",
      "prefer-const": "error",
      strict: ["error", "global"],
    },
  },
];
