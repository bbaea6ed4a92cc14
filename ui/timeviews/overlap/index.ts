export * from './overlap';
export * from './participants';
