// The page's lint configuration lives in the tools/eslint workspace (see its index.js).
export { default } from 'quorlan-eslint';
