// The SDK's schemas would probe for eval as they are built, which the page's policy refuses, and
// each probe is reported as a policy violation. Without the probe zod validates the same way.
import { config } from 'zod';

config({ jitless: true });
