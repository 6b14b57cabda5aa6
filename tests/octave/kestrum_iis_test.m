% Cases of kestrum_iis.
inf.A = sparse([1 1; 1 1; 1 -1]); inf.sense = '<><'; inf.rhs = [1 3 5]; inf.obj = [1 1];
quiet = struct('OutputFlag', 0);

r = kestrum_iis(inf, quiet);
ksm_check(isequal(fieldnames(r), {'minimal'; 'Arows'; 'lb'; 'ub'}), 'fields %s', strjoin(fieldnames(r)', ' '));
ksm_check(islogical(r.minimal) && islogical(r.Arows) && islogical(r.lb) && islogical(r.ub), 'logical');
ksm_check(r.minimal, 'minimal');
ksm_check(isequal(r.Arows, [true; true; false]), 'the two conflicting rows');

% ResultFile: written for .ilp, not for .ILP; the console line is printed.
out = evalc('kestrum_iis(inf, struct(''OutputFlag'', 0, ''ResultFile'', ''iis.ilp''));');
ksm_check(!isempty(strfind(out, 'Writing result file ''iis.ilp''')), 'console line: %s', out);
ksm_check(exist('iis.ilp', 'file') == 2, 'iis.ilp written');
out = evalc('kestrum_iis(inf, struct(''OutputFlag'', 0, ''ResultFile'', ''iis.ILP''));');
ksm_check(isempty(strfind(out, 'Writing result file')), 'iis.ILP: %s', out);
ksm_check(exist('iis.ILP', 'file') != 2, 'iis.ILP not written');

% A general constraint of the model gets its own logical field.
g = inf; g.A = sparse([1 1 0; 1 1 0; 1 -1 0]); g.obj = [1 1 0];
g.genconmax = struct('resvar', 3, 'vars', [1 2]);
r = kestrum_iis(g, quiet);
ksm_check(isfield(r, 'genconmax') && islogical(r.genconmax) && numel(r.genconmax) == 1, 'genconmax field');

% Quadratic and SOS constraints get their own logical fields; the force
% arrays of both are taken.
q.A = sparse([1 1 0]); q.sense = '>'; q.rhs = 3; q.ub = [10 10 1];
q.quadcon = struct('Qc', sparse([1 2], [1 2], [1 1], 3, 3), 'q', [0 0 0], 'rhs', 1);
q.sos = struct('type', 1, 'index', [2 3]);
q.iisqconstrforce = -1; q.iissosforce = 0;
r = kestrum_iis(q, quiet);
ksm_check(isequal(fieldnames(r)', {'minimal', 'Arows', 'lb', 'ub', 'quadcon', 'sos'}), 'fields %s', ...
          strjoin(fieldnames(r)', ' '));
ksm_check(r.quadcon && r.Arows && !r.sos, 'the disc and the row conflict');
q.iisqconstrforce = [1 1];
ksm_expect_error(@() kestrum_iis(q, quiet), 'kestrum:BadInput', 'Incorrect size(model.iisqconstrforce)');

% Each general-constraint field owns its range of the library's flags,
% genconexp listed before genconexpa though it is added after it.
w.A = sparse(0, 3); w.lb = [0 5 0]; w.ub = [1 10 10];
w.genconexp = struct('xvar', 1, 'yvar', 3);
w.genconexpa = struct('xvar', 1, 'yvar', 2, 'a', 2);
w.iisgenconstrforce = [-1 -1];
warning('off', 'kestrum:Deprecated');
r = kestrum_iis(w, quiet);
f = fieldnames(r)';
ksm_check(isequal(f(5:end), {'genconexp', 'genconexpa'}), 'gencon fields %s', strjoin(f, ' '));
ksm_check(!r.genconexp && r.genconexpa, 'only the expa constraint is in the IIS');

feas.A = sparse([1 1]); feas.rhs = 1;
ksm_expect_error(@() kestrum_iis(feas, quiet), 'kestrum:Error', 'Cannot compute IIS on a feasible model');
ksm_expect_error(@() kestrum_iis(1), 'kestrum:BadInput', 'result = kestrum_iis(model, params)');
disp('kestrum_iis_test passed');
