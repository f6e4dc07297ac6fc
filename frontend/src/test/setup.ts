// Unmounts what a test rendered, so screens never leak into the next test.
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(cleanup);

// findBy and waitFor end as soon as what they wait for comes; the longer limit only matters on a
// machine busy with the other suites, where a render can take seconds.
configure({ asyncUtilTimeout: 5000 });
