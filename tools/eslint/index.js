// The page's lint rules: typescript-eslint for TypeScript and JSX, import-x for import
// cycles and for the layers of ui/, and a guard that keeps "now" inside the clock module.
//
// typescript-eslint parses with the JavaScript API of TypeScript 5.x. The project's own
// compiler is TypeScript 7, which ships no such API, so this workspace package carries its
// own TypeScript 5.9 beside typescript-eslint; npm resolves the parser's peer to it.
import importX, { createNodeResolver } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

/** Bottom to top; a folder may import only from folders in lower (or its own) rows. */
const LAYERS = [
  [
    'ui/settings.ts',
    'ui/build-settings.ts',
    'ui/clock.ts',
    'ui/errors.ts',
    'ui/shell',
    'ui/api',
    'ui/testing',
  ],
  ['ui/components', 'ui/session', 'ui/timeviews', 'ui/updates'],
  ['ui/workspace'],
  ['ui/app'],
];

function layerZones() {
  const zones = [];
  LAYERS.forEach((row, level) => {
    const above = LAYERS.slice(level + 1).flat();
    for (const target of row) {
      if (above.length === 0) continue;
      zones.push({
        target: `./${target}`,
        from: above.map((folder) => `./${folder}`),
        message: `${target} sits below ${above.join(', ')} and must not import from them.`,
      });
    }
  });
  return zones;
}

const NOW_OUTSIDE_CLOCK = [
  {
    selector: "CallExpression[callee.object.name='Date'][callee.property.name='now']",
    message: 'Read the time through ui/clock (nowMs) so tests can set it.',
  },
  {
    selector: "NewExpression[callee.name='Date'][arguments.length=0]",
    message: 'Read the time through ui/clock (now) so tests can set it.',
  },
  {
    selector: "CallExpression[callee.name='Date']",
    message: 'Read the time through ui/clock so tests can set it.',
  },
];

export default tseslint.config(
  {
    ignores: ['dist/**', 'build*/**', 'node_modules/**', 'tools/**', 'service/**', 'src/**'],
  },
  {
    files: ['ui/**/*.{ts,tsx}', 'tests/e2e/**/*.ts', 'bench/**/*.{ts,tsx}', '*.config.ts'],
    extends: [tseslint.configs.recommended],
    plugins: { 'import-x': importX, 'react-hooks': reactHooks },
    languageOptions: {
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/resolver-next': [
        createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json', '.css'] }),
      ],
    },
    rules: {
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      'import-x/no-restricted-paths': ['error', { zones: layerZones() }],
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
      ],
    },
  },
  {
    files: ['ui/**/*.{ts,tsx}'],
    ignores: ['ui/clock.ts', 'ui/**/*.test.{ts,tsx}', 'ui/testing/**', 'ui/test-setup.ts'],
    rules: { 'no-restricted-syntax': ['error', ...NOW_OUTSIDE_CLOCK] },
  },
);
