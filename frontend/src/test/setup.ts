// Unmounts what a test rendered, so screens never leak into the next test.
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(cleanup);
