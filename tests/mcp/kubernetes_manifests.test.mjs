// deploy/kubernetes/*.yaml against the Kubernetes API's schemas (kubernetes-models, offline),
// then what no schema sees: that the pieces agree with one another, with the image
// (deploy/Dockerfile) and with the entry point's defaults.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseAllDocuments } from "yaml";
import { Deployment } from "kubernetes-models/apps/v1/Deployment";
import { StatefulSet } from "kubernetes-models/apps/v1/StatefulSet";
import { Secret } from "kubernetes-models/v1/Secret";
import { Service } from "kubernetes-models/v1/Service";

const deploy = fileURLToPath(new URL("../../deploy/", import.meta.url));
const manifestsDir = join(deploy, "kubernetes");
const models = {
  "v1/Service": Service,
  "v1/Secret": Secret,
  "apps/v1/StatefulSet": StatefulSet,
  "apps/v1/Deployment": Deployment,
};

// Throws naming the file, the document and the schema's complaint.
function validate(file, index, object) {
  const key = `${object?.apiVersion}/${object?.kind}`;
  const Model = models[key];
  if (!Model) throw new Error(`${file} document ${index}: no schema here for ${key}`);
  try {
    new Model(object).validate();
  } catch (error) {
    throw new Error(`${file} document ${index} (${key} ${object.metadata?.name}): ${error.message}`);
  }
}

function load(file) {
  const documents = parseAllDocuments(readFileSync(join(manifestsDir, file), "utf8"));
  return documents.map((document, index) => {
    assert.deepEqual(document.errors, [], `${file} document ${index} is not valid YAML`);
    return document.toJS();
  }).filter((object) => object !== null);
}

const files = readdirSync(manifestsDir).filter((name) => /\.ya?ml$/.test(name)).sort();
const objects = files.flatMap((file) => load(file).map((object) => ({ file, object })));
const find = (kind) => objects.filter(({ object }) => object.kind === kind).map(({ object }) => object);

test("every document passes its Kubernetes schema", () => {
  assert.ok(files.includes("sandbox.yaml"), `sandbox.yaml is not in ${manifestsDir}`);
  objects.forEach(({ file, object }, index) => validate(file, index, object));
});

test("the schemas are really applied: a container port given as a string is refused", () => {
  const broken = structuredClone(find("StatefulSet")[0]);
  broken.spec.template.spec.containers[0].ports[0].containerPort = "8080";
  assert.throws(() => validate("sandbox.yaml (altered)", 0, broken), /containerPort must be integer/);
});

test("the sandbox manifest agrees with itself, the image and the entry point", () => {
  const [sandboxes] = find("StatefulSet");
  const service = find("Service").find((candidate) => candidate.metadata.name === sandboxes.spec.serviceName);
  assert.ok(service, `no Service named ${sandboxes.spec.serviceName} (the StatefulSet's serviceName)`);
  assert.equal(service.spec.clusterIP, "None", "a sandbox is reached by its own pod's name: headless");

  const pod = sandboxes.spec.template;
  const labels = pod.metadata.labels;
  const selects = (selector) => Object.entries(selector).every(([k, v]) => labels[k] === v);
  assert.ok(selects(sandboxes.spec.selector.matchLabels), "the StatefulSet's selector misses its pods");
  assert.ok(selects(service.spec.selector), "the Service's selector misses the pods");

  const [container] = pod.spec.containers;
  const env = Object.fromEntries(container.env.map(({ name, value }) => [name, value]));
  const port = (reference) =>
    typeof reference === "number" ? reference : container.ports.find(({ name }) => name === reference)?.containerPort;
  const listenPort = Number(env.VELMORA_LISTEN.split(":").pop());
  const dockerfile = readFileSync(join(deploy, "Dockerfile"), "utf8");
  assert.match(dockerfile, new RegExp(`^EXPOSE ${listenPort}$`, "m"), "the image exposes another port");
  assert.equal(port(service.spec.ports[0].targetPort), listenPort, "the Service sends to another port");
  for (const probe of ["readinessProbe", "livenessProbe"]) {
    assert.equal(container[probe]?.httpGet?.path, "/health", probe);
    assert.equal(port(container[probe].httpGet.port), listenPort, `${probe} asks another port`);
  }

  // The token file is a key of a mounted Secret, the example Secret's.
  const tokenFile = env.VELMORA_TOKEN_FILE;
  const mount = container.volumeMounts.find(({ mountPath }) => mountPath === dirname(tokenFile));
  assert.ok(mount, `nothing is mounted at ${dirname(tokenFile)} for ${tokenFile}`);
  const volume = pod.spec.volumes.find(({ name }) => name === mount.name);
  assert.ok(volume?.secret, `${mount.name} is not a Secret volume`);
  const item = volume.secret.items.find(({ path }) => path === basename(tokenFile));
  assert.ok(item, `the Secret volume has no item at ${basename(tokenFile)}`);
  const example = find("Secret").find(({ metadata }) => metadata.name === volume.secret.secretName);
  assert.ok(example?.stringData?.[item.key], `no example Secret ${volume.secret.secretName} with key ${item.key}`);

  const uid = Number(dockerfile.match(/^USER (\d+)/m)?.[1]);
  const security = container.securityContext;
  assert.equal(pod.spec.securityContext.runAsNonRoot, true);
  assert.equal(pod.spec.securityContext.runAsUser, uid, "the pod runs as another uid than the image's USER");
  assert.equal(security.runAsUser, uid);
  assert.equal(security.readOnlyRootFilesystem, true);
  assert.equal(security.allowPrivilegeEscalation, false);
  assert.deepEqual(security.capabilities.drop, ["ALL"]);

  // With a read-only root, Xvfb's sockets and openbox's files need writable folders.
  for (const path of ["/tmp", env.HOME]) {
    const writable = container.volumeMounts.find(({ mountPath }) => mountPath === path);
    assert.ok(writable, `nothing writable is mounted at ${path}`);
    assert.ok(pod.spec.volumes.find(({ name }) => name === writable.name)?.emptyDir, `${path} is not an emptyDir`);
  }

  for (const kind of ["requests", "limits"]) {
    assert.ok(container.resources?.[kind]?.memory && container.resources[kind].cpu, `resources.${kind}`);
  }
  assert.ok(pod.spec.terminationGracePeriodSeconds > 0, "terminationGracePeriodSeconds");
});
